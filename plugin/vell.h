// Declarations shared by the plugin's subsystems.  Everything here is
// internal to the library (hidden visibility); the host sees only the record.
#pragma once

#include <stddef.h>

#include "plugin/host_records.h"

// The record handed to the host; the host fills its own slots in it.
extern InputPlugin vell_input_ip;

// A file's title: the last path component cut at its last ".".  The result
// is allocated with malloc (the host frees titles with free()); nullptr only
// when memory is exhausted.
char *title_from_path(const char *path) noexcept;

class InfoChannel;

// The host's title functions as the process has them (any may be nullptr),
// and what frees the titles they build.
struct HostTitleFunctions {
  host_titlestring_fn titlestring = nullptr;
  host_gentitle_format_fn gentitle_format = nullptr;
  void (*free)(void *) = nullptr;
};
// Looked up in the host's process, by name, on each call.
HostTitleFunctions host_title_functions() noexcept;

// The title of the song at path from what its player said: through the
// host's title functions in the user's format, where the host has them and
// the player told a tag field; else the player's title line; else
// "Artist - Title" (or "Title") from the fields; else title_from_path.
// What the player said is shown as valid UTF-8 (text that isn't is read as
// Latin-1) without control characters (each becomes a space).  Allocated
// with malloc; nullptr only when memory is exhausted.
char *song_title(const char *path, const InfoChannel &said,
                 const HostTitleFunctions &host) noexcept;
// The same with the host's functions as the process has them.
char *song_title(const char *path, const InfoChannel &said) noexcept;

// Whether the n bytes at s are UTF-8: no overlong forms, no surrogates,
// nothing past U+10FFFF.
bool valid_utf8(const char *s, size_t n) noexcept;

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
