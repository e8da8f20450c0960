// Declarations shared by the plugin's subsystems.  Everything here is
// internal to the library (hidden visibility); the host sees only the record.
#pragma once

#include "plugin/host_records.h"

// The record handed to the host; the host fills its own slots in it.
extern InputPlugin vell_input_ip;

// A file's title: the last path component cut at its last ".".  The result
// is allocated with malloc (the host frees titles with free()); nullptr only
// when memory is exhausted.
char *title_from_path(const char *path) noexcept;

// Entry points behind the record.  The host calls them from several threads:
// play, stop, pause, seek, init and clean_up from its main thread,
// is_our_file, get_song_info and get_time from any thread, also at the same
// time.
void init() noexcept;
void about_box() noexcept;
int is_our_file(char *path) noexcept;
void play(char *path) noexcept;
void stop() noexcept;
void pause(short paused) noexcept;
void seek(int time) noexcept;
int get_time() noexcept;
void clean_up() noexcept;
void get_song_info(char *path, char **title, int *length) noexcept;
