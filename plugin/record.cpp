#include <memory>
#include <new>

#include "playback/info_channel.h"
#include "players/contract.h"
#include "players/owner.h"
#include "players/table.h"
#include "plugin/vell.h"

namespace {
char description[] = "~Vell-input plugin";
}

InputPlugin vell_input_ip = {
    nullptr,        // handle
    nullptr,        // filename
    description,    // description
    init,           // init
    about_box,      // about
    nullptr,        // configure
    is_our_file,    // is_our_file
    nullptr,        // scan_dir
    play,           // play_file
    stop,           // stop
    pause,          // pause
    seek,           // seek
    nullptr,        // set_eq
    get_time,       // get_time
    nullptr,        // get_volume
    nullptr,        // set_volume
    clean_up,       // cleanup
    nullptr,        // get_vis_type
    nullptr,        // add_vis_pcm, the host's
    nullptr,        // set_info, the host's
    nullptr,        // set_info_text, the host's
    get_song_info,  // get_song_info
    nullptr,        // file_info_box
    nullptr,        // output, the host's
};

extern "C" __attribute__((visibility("default"))) InputPlugin *get_iplugin_info(
    void) {
  return &vell_input_ip;
}

// The player table lives until the process ends.
void clean_up() noexcept {}

// Any host thread, also several at once and beside play and stop.  Asks
// the file's owner, where the caches already name one and it answers
// songInfo queries; the host asks is_our_file first, and nothing else is
// run from here.  The title is the host's, to be freed with free().
void get_song_info(char *path, char **title, int *length) noexcept {
  *title = nullptr;
  *length = -1;
  int i = cached_owner(path);
  if (i > 0 && players[i].songinfo.load(std::memory_order_acquire)) {
    try {
      auto said = std::make_unique<InfoChannel>();
      int status;
      if (song_info_query(players[i].program, path, *said, &status) ==
          SongInfoEnd::answered) {
        *title = song_title(path, *said);
        *length = said->length_ms();
      }
    } catch (const std::bad_alloc &) {
      // No room to hear the player: the file's name will do.
    }
  }
  if (!*title) *title = title_from_path(path);
}
