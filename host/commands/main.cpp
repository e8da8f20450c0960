// host/commands: vell-host's commands and main(), the vell-host program.
//
// vell-host: plays files through the vell input plugin from the command
// line, loading and driving it the way the player host does.
#include <signal.h>
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host/commands/cli.h"
#include "host/commands/title_format.h"
#include "host/common/report.h"
#include "players/table.h"

namespace {

using namespace vellcli;

// The build tree's plugin for the build tree's program; else the plugin
// installed with this program, found from where the program is now.
std::string default_plugin() {
  std::error_code ec;
  std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return VELL_BUILD_PLUGIN;
  if (std::filesystem::equivalent(self, VELL_BUILD_HOST, ec))
    return VELL_BUILD_PLUGIN;
  std::filesystem::path installed = VELL_INSTALLED_PLUGIN;
  if (installed.is_absolute()) return installed;
  return (self.parent_path() / installed).lexically_normal();
}

const char exit_statuses[] =
    "Messages go to standard error. Exit status:\n"
    "  0   all went well\n"
    "  1   play: a file wasn't claimed, or no audio came from it;\n"
    "      check-player: the verdict is FAIL; players: no player claims\n"
    "      a FILE\n"
    "  2   play: a playback failed to start, or the output failed;\n"
    "      claims, players: the reader of the output has gone\n"
    "  3   check-player: the player doesn't claim the file\n"
    "  64  usage error\n"
    "  69  the plugin, the display or the players directory can't be had\n"
    "  130 interrupted";

const char play_text[] =
    "Plays the files in order, as a playlist does, showing each title and\n"
    "the elapsed time. Options may stand anywhere; \"--\" ends them.\n"
    "Outputs:\n"
    "  null      discards the PCM (the default)\n"
    "  raw       writes the PCM to standard output\n"
    "  wav:FILE  writes the whole run into one WAV file; RF64 once its\n"
    "            data outgrows 4 GiB; \"-\": standard output; to a pipe\n"
    "            or a FIFO, a streamed WAV whose header leaves the length\n"
    "            open\n"
    "  alsa[:DEVICE]\n"
    "            plays it out loud on the ALSA device DEVICE (default:\n"
    "            default, which on a desktop is its sound server)\n"
    "  host-alsa[:null|raw|wav:FILE]\n"
    "            the player host's own ALSA output as it behaves, in real\n"
    "            time: what its device plays goes to null (the default),\n"
    "            raw or wav:FILE; what it doesn't play is said after the song";

std::string players_text() {
  return std::string(
             "Lists the players directory in the order the plugin asks its\n"
             "players, by the plugin's own rules: regular files, links\n"
             "followed, 31 at most, paths of 255 bytes at most; and flags the\n"
             "files that can't be players. For each FILE it runs every\n"
             "player's claim query as the plugin does, in that order, and\n"
             "shows who claims it (the first), who else would have, and how\n"
             "long each query took. The default DIR is the directory the\n"
             "plugin is built with, as vell-host was built with it:\n  ") +
         players_dir +
         "\nThe plugin doesn't tell its directory: for a plugin built with\n"
         "another one, name it with --dir.";
}

// What the command line asked for.
struct Request {
  std::string plugin = default_plugin();
  std::string output = "null";
  PlayOptions play;
  std::vector<std::string> files;  // claims
  std::vector<std::string> extra;  // about: anything is too much
  std::string program, file;       // check-player
  std::string dir = players_dir;   // the plugin's players directory
  bool dir_given = false;
  std::string start;  // play --start, as given
  bool plugin_stdout = false;
  std::string title_format = "%p - %t";  // the user's generic title format
  // The directory the plugin scans, where vell-host knows it: the one it is
  // built with, for the plugin built with it, or --dir; else "".
  std::string known_dir() const {
    return dir_given || plugin == default_plugin() ? dir : std::string();
  }
};

struct Commands {
  CLI::App *play, *claims, *about, *check, *players;
};

Commands define(CLI::App &app, Request &r) {
  auto format = std::make_shared<CLI::Formatter>();
  format->label("Usage", "usage");
  format->column_width(24);
  app.formatter(format);
  app.footer(exit_statuses);
  // Options of vell-host itself may follow the command too.
  app.fallthrough();
  app.require_subcommand(0, 1);
  app.set_help_flag("-h,--help", "prints this text and exits");
  app.add_option("--plugin", r.plugin,
                 "the plugin to load (default: " + r.plugin + ")")
      ->type_name("PATH");
  app.add_option("--dir", r.dir,
                 "the plugin's players directory, for a plugin built with "
                 "another one: play and claims name it when it gives no "
                 "player")
      ->type_name("DIR");
  app.add_flag("--plugin-stdout", r.plugin_stdout,
               "shows what the plugin and the programs it runs print on "
               "standard output (on standard error); else it goes to "
               "/dev/null");
  app.add_option("--title-format", r.title_format,
                 "the generic title format the plugin builds titles with, "
                 "as the player's (default: %p - %t; %p performer, %t "
                 "title, %a album, %n track, %y year, %g genre, %c comment, "
                 "%f file name, %F its directory, %e its extension)")
      ->type_name("FORMAT");

  Commands c;
  c.play = app.add_subcommand("play", "plays the files in order");
  c.play
      ->add_option(
          "--output", r.output,
          "null, raw, wav:FILE, alsa[:DEVICE] or host-alsa[:...] (see below)")
      ->type_name("OUTPUT");
  c.play->add_flag("--realtime", r.play.realtime,
                   "takes the PCM at a sound card's pace");
  c.play
      ->add_option("--start", r.start,
                   "starts each song this far in, by the plugin's seek "
                   "(whole seconds)")
      ->type_name("SECONDS");
  c.play->add_option("FILE", r.play.files, "the files")->type_name("");
  c.play->footer(std::string(play_text) + "\n\n" + exit_statuses);

  c.claims = app.add_subcommand(
      "claims", "says whether the plugin claims each file, and its title");
  c.claims->add_option("FILE", r.files, "the files")->type_name("");

  c.about = app.add_subcommand(
      "about", "shows the plugin's about dialog until it is closed");
  c.about->add_option("ARGS", r.extra)->group("");

  c.check = app.add_subcommand(
      "check-player",
      "runs the player contract against one program, with a verdict");
  c.check->add_option("PROGRAM", r.program, "the player program")
      ->type_name("")
      ->required();
  c.check->add_option("FILE", r.file, "the file to try it on")
      ->type_name("")
      ->required();

  c.players = app.add_subcommand(
      "players", "lists the players directory, and who claims each file");
  c.players->add_option("FILE", r.files, "the files")->type_name("");
  c.players->add_option("--dir", r.dir, "the players directory")
      ->type_name("DIR");
  c.players->footer(players_text() + "\n\n" + exit_statuses);

  // Only vell-host itself takes what no command knows, and then says so.
  app.allow_extras();
  return c;
}

// The help of vell-host, or of one of its commands.
std::string help_of(const CLI::App &app) {
  const CLI::App *parent = app.get_parent();
  return app.help(parent ? parent->get_name() : "");
}

int usage_error(const CLI::App &app, const std::string &why) {
  fprintf(stderr, "vell-host: %s\n%s", why.c_str(), help_of(app).c_str());
  return exit_usage;
}

// CLI11's message for a command line it refused, in the words of the rest
// of vell-host's messages.
std::string our_words(const CLI::App &where, const CLI::ParseError &e) {
  std::string what = e.what();
  std::smatch m;
  if (dynamic_cast<const CLI::RequiredError *>(&e) &&
      where.get_name() == "check-player")
    return "check-player: PROGRAM FILE";
  if (std::regex_match(
          what, m,
          std::regex("(.*): At Most 1 required but received ([0-9]+)")))
    return m[1].str() + " is given " + m[2].str() +
           " times; once is all it takes";
  if (std::regex_match(what, m, std::regex("(.*): 1 required (.*) missing")))
    return m[1].str() + " needs its " + m[2].str();
  return what;
}

// The host's seek takes whole seconds, in an int of milliseconds.
constexpr long max_start_s = 2147483;

// play --start: whole seconds, 0 or more; false for anything else.
bool whole_seconds(const std::string &text, int *seconds) {
  if (text.empty() || text.size() > 7 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  long s = std::stol(text);
  if (s > max_start_s) return false;
  *seconds = static_cast<int>(s);
  return true;
}

// The word that no command took.
std::string stray(const CLI::App &app, const std::string &word) {
  if (word.rfind("-", 0) == 0) return "bad option " + word;
  if (app.get_subcommands().empty()) return "unknown command: " + word;
  return app.get_subcommands()[0]->get_name() + ": unexpected argument " + word;
}

int dispatch(CLI::App &app, const Commands &c, Request &r, int *argc,
             char ***argv) {
  if (!app.remaining().empty())
    return usage_error(app, stray(app, app.remaining()[0]));
  if (c.play->parsed()) {
    if (!parse_output(r.output, &r.play.output))
      return usage_error(*c.play, "unknown output: " + r.output);
    if (c.play->count("--start") && !whole_seconds(r.start, &r.play.start_s)) {
      fprintf(stderr,
              "vell-host: --start takes whole seconds, 0 to %ld: not %s\n",
              max_start_s, shown(r.start).c_str());
      return exit_usage;
    }
    if (r.play.files.empty()) return usage_error(*c.play, "play: no files");
    r.play.players_dir = r.known_dir();
    return play_command(r.plugin, r.play);
  }
  if (c.claims->parsed()) {
    if (r.files.empty()) return usage_error(*c.claims, "claims: no files");
    return claims_command(r.plugin, r.files, r.known_dir());
  }
  if (c.about->parsed()) {
    if (!r.extra.empty())
      return usage_error(*c.about, "about takes no arguments");
    return about_command(r.plugin, argc, argv);
  }
  if (c.check->parsed()) {
    return check_player_command(r.program.c_str(), r.file.c_str());
  }
  if (c.players->parsed()) return players_command(r.dir, r.files);
  return usage_error(app, "no command");
}

}  // namespace

int main(int argc, char **argv) {
  reserve_stdout();
  // A closed standard output must end the run with a message, not kill it:
  // the player would be left running.  Players start with default signal
  // dispositions whatever ours are.
  signal(SIGPIPE, SIG_IGN);

  CLI::App app(
      "Loads the vell input plugin and drives it as the player host "
      "does.",
      "vell-host");
  Request r;
  Commands c = define(app, r);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    fputs(help_of(app).c_str(), report());
    return exit_ok;
  } catch (const CLI::ParseError &e) {
    const CLI::App *where = &app;
    for (const CLI::App *s : app.get_subcommands()) where = s;
    return usage_error(*where, our_words(*where, e));
  }
  r.dir_given = app.count("--dir") > 0;
  plugin_stdout(r.plugin_stdout);
  vellhost::set_title_format(r.title_format);
  return dispatch(app, c, r, &argc, &argv);
}
