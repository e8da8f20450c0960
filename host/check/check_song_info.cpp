/*
 * Checks what a player says about a song: that its text is valid UTF-8, and that its songInfo
 * query agrees with its play run. The query is made only if the claim run offered it, and its
 * time, leftover processes and way of ending are judged before its answer is. Both sides are then
 * turned into one line of text and compared as strings. Findings go to the report as they are met,
 * while the failures are returned for the caller to add to its verdict.
 */
#include "host/check/check_song_info.h"

#include <stdio.h>
#include <string.h>

#include <chrono>

#include "host/check/descendants.h"
#include "host/common/report.h"
#include "playback/info_channel.h"
#include "players/contract.h"
#include "plugin/vell.h"

namespace vellcli {
namespace {

constexpr double leftover_grace = 0.2;

void note(const std::string &text) {
  fprintf(report(), "songinfo: %s\n", text.c_str());
}

// Indexed by the Tag value, so the order must follow that enum and a new tag needs its word here.
const char *const tag_words[tag_count] = {"artist", "title", "album", "genre",
                                          "comment"};

// What a run said of the song, for comparing and for the report.
std::string described(const InfoChannel &said) {
  // This text is what check_song_info compares, so whatever is added here becomes part of the
  // comparison. Length and title are present even when unsaid, as in "length 180000 ms, title
  // none, track 3"; other fields appear only when they were said.
  std::string d = "length " + (said.length_ms() >= 0
                                   ? std::to_string(said.length_ms()) + " ms"
                                   : std::string("none"));
  d += ", title " + (said.title() ? shown(said.title()) : std::string("none"));
  for (int t = 0; t < tag_count; t++)
    if (const char *v = said.tag(static_cast<Tag>(t)))
      d += std::string(", ") + tag_words[t] + " " + shown(v);
  if (said.track() >= 0) d += ", track " + std::to_string(said.track());
  if (said.year() >= 0) d += ", year " + std::to_string(said.year());
  return d;
}

}  // namespace

// Fields that weren't said are null and are skipped. The argument what only labels the report
// lines; the returned failures don't carry it.
std::vector<std::string> check_said_text(const InfoChannel &said,
                                         const char *what) {
  std::vector<std::string> fails;
  std::vector<std::string> bad;
  if (said.title() && !valid_utf8(said.title(), strlen(said.title())))
    bad.push_back("title");
  for (int t = 0; t < tag_count; t++) {
    const char *v = said.tag(static_cast<Tag>(t));
    if (v && !valid_utf8(v, strlen(v)))
      bad.push_back(std::string("tag ") + tag_words[t]);
  }
  for (const std::string &b : bad) {
    fprintf(report(),
            "%s: the %s is not valid UTF-8 (the plugin shows it as "
            "Latin-1)\n",
            what, b.c_str());
    fails.push_back("the " + b + " it tells is not UTF-8");
  }
  return fails;
}

std::vector<std::string> check_song_info(const char *program, const char *file,
                                         const ClaimRun &claim,
                                         const PlayRun &play) {
  std::vector<std::string> fails;
  if (!claim.songinfo) {
    note(
        "not offered (no songinfo line in the claim query): the plugin "
        "never asks");
    return fails;
  }
  InfoChannel said;
  int status;
  // The time is taken before end_descendants, so its grace isn't counted as part of the player's
  // answer.
  auto t0 = std::chrono::steady_clock::now();
  SongInfoEnd end = song_info_query(program, file, said, &status);
  double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  // Done ahead of the switch so that the early returns below leave no processes of the query
  // running either.
  std::vector<ProcessInfo> left = end_descendants(leftover_grace);
  char line[200];
  switch (end) {
    case SongInfoEnd::not_run:
      note("can't be executed");
      fails.push_back("the songInfo query can't be run");
      return fails;
    case SongInfoEnd::late:
      snprintf(line, sizeof line,
               "no answer within %.1f s (its channel still open, or still "
               "running); killed its group",
               song_info_time_ms / 1000.0);
      note(line);
      fails.push_back("the songInfo query doesn't answer within a second");
      return fails;
    case SongInfoEnd::flooded:
      snprintf(line, sizeof line,
               "more than %ld bytes on its info channel; killed its group",
               song_info_bytes);
      note(line);
      fails.push_back("the songInfo query floods its info channel");
      return fails;
    case SongInfoEnd::answered:
      break;
  }
  snprintf(line, sizeof line, "answered in %.3f s (%s)", took,
           describe_status(status).c_str());
  note(line);
  // Leftovers are held against the player only when it answered; in the other cases the failure
  // already returned covers the run.
  if (!left.empty()) {
    note("processes it started were still running; killed " + describe(left));
    fails.push_back("leaves processes behind after its songInfo query");
  }
  std::string answer = described(said), told = described(play.said);
  note(answer);
  for (const std::string &f : check_said_text(said, "songinfo"))
    fails.push_back(f);
  // The match must be exact: 180000 ms against 180001 ms fails, and so does a track number that
  // only one of the two tells.
  if (answer != told) {
    note("the play run tells " + told);
    fails.push_back(
        "the songInfo query tells another length or title than the play run");
  } else {
    note("the same as the play run tells");
  }
  return fails;
}

}  // namespace vellcli
