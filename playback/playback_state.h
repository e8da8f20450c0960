// Playback of one file at a time: the host's main thread starts and stops
// it, the pump thread moves the player's PCM into the host's output.  The
// host may ask for the time from any of its threads meanwhile.
//
// Three parts, each in its file with the state it writes:
//   host_calls.cpp  play, stop, pause and seek, on the host's main thread
//   pump.cpp        the pump thread
//   song_clock.cpp  get_time, on any host thread: the time shown, the end
//                   of the song, the place a seek holds
// What one part shares with the others is declared here, under the part
// that defines it; the rest of each part is its file's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "playback/info_channel.h"
#include "players/process.h"
#include "plugin/vell.h"

// The host's output, as the host has put it in the record.
inline OutputPlugin *output() noexcept { return vell_input_ip.output; }

// host_calls.cpp.  Written by the host's main thread; the pump and get_time
// read them.
extern std::atomic<int> going;
extern std::atomic<int> starting;
extern std::atomic<int> audio_error;
extern std::atomic<int> paused;
extern std::atomic<int> seek_to;  // also cleared by the pump, once carried out
// The pump, once it knows whether the player seeks, or the host's in seek.
void settle_held_seek() noexcept;
// Set up by play before the pump starts; the pump's until stop has joined it.
extern UniqueFd datapipe;
extern UniqueFd wakeup;
extern UniqueFd infopipe;
extern ChildProcess playerPID;
extern int owner;
extern std::string song_path;
extern std::string path_title;

// pump.cpp.  Written by the pump, and by play before the pump starts; the
// host's threads read them.
extern std::atomic<int> eof;
extern std::atomic<int> end_ms;
extern std::atomic<int> tail_silence;
extern std::atomic<int> tail_over;
extern std::atomic<int> seekable;
extern std::atomic<int> seek_known;
extern std::atomic<int> placed;
extern std::atomic<int64_t> placed_at_ms;
extern std::atomic<int> told_length_ms;
// The pump's own, set up by play before the pump starts.
extern int written;
extern InfoChannel info;
bool launch_run(int ms) noexcept;  // play, or the pump at a seek
void *play_loop(void *);           // the pump thread

// song_clock.cpp.  Written by get_time, on any host thread; shown also by
// the pump at a seek, and by play before the pump starts, as is played_out.
extern std::atomic<int64_t> shown;
extern std::atomic<int> played_out;
extern std::atomic<int> time_calls;  // stop waits until it is 0
