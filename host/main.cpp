// vell-host: plays files through the vell input plugin from the command
// line, loading and driving it the way the player host does.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/cli.h"
#include "host/report.h"

namespace {

using namespace vellcli;

// The build tree's plugin for the build tree's program; else the plugin
// installed with this program, found from where the program is now.
std::string default_plugin() {
  std::error_code ec;
  // The link names the running binary whatever argv[0] or the working directory is.
  std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return VELL_BUILD_PLUGIN;
  // Compares the files themselves, not how their paths are spelled. An error, such as a build tree
  // that is gone, gives false and leads on to the installed plugin.
  if (std::filesystem::equivalent(self, VELL_BUILD_HOST, ec))
    return VELL_BUILD_PLUGIN;
  std::filesystem::path installed = VELL_INSTALLED_PLUGIN;
  if (installed.is_absolute()) return installed;
  // A relative path counts from the program's directory: /usr/bin with ../lib/p.so gives
  // /usr/lib/p.so.
  return (self.parent_path() / installed).lexically_normal();
}

// This is a printf format: its one %s takes the default plugin's path, and a literal percent sign
// would have to be doubled.
const char usage_text[] =
    "usage: vell-host [--plugin PATH] COMMAND [ARGS]\n"
    "\n"
    "Loads the vell input plugin and drives it as the player host does.\n"
    "\n"
    "commands:\n"
    "  play [--output null|raw|wav:FILE] [--realtime] FILE...\n"
    "      plays the files in order. null (the default) discards the\n"
    "      PCM, raw writes it to standard output, wav:FILE writes the\n"
    "      whole run into one WAV file. --realtime takes the PCM at the\n"
    "      pace of a sound card instead of as fast as it comes.\n"
    "  claims FILE...\n"
    "      prints \"yes\" or \"no\", the title and the file, one file a line.\n"
    "  about\n"
    "      shows the plugin's about dialog until it is closed.\n"
    "  check-player PROGRAM FILE\n"
    "      runs the player contract against one player program, without\n"
    "      the plugin, and ends with a verdict.\n"
    "\n"
    "options:\n"
    "  --plugin PATH  the plugin to load (default: %s)\n"
    "  --help         prints this text\n"
    "\n"
    "Messages go to standard error. Exit status: 0 all went well;\n"
    "1 play: a file wasn't claimed, check-player: the verdict is FAIL;\n"
    "2 play: a playback failed to start or the output failed;\n"
    "3 check-player: the player doesn't claim the file; 64 usage error;\n"
    "69 the plugin or the display can't be had; 130 interrupted.\n";

void usage(FILE *to) { fprintf(to, usage_text, default_plugin().c_str()); }

// Returns the exit status, so that a caller can report and leave in one statement.
int usage_error(const std::string &why) {
  fprintf(stderr, "vell-host: %s\n", why.c_str());
  usage(stderr);
  return exit_usage;
}

bool valid_output(const std::string &o) {
  // The size check refuses a bare "wav:" with no file name.
  return o == "null" || o == "raw" || (o.rfind("wav:", 0) == 0 && o.size() > 4);
}

int play(const std::string &plugin, const std::vector<std::string> &args) {
  PlayOptions opts;
  size_t i = 0;
  // Options end at the first argument without a leading "--"; whatever follows is a file, even if
  // it looks like an option.
  for (; i < args.size() && args[i].rfind("--", 0) == 0; i++) {
    // Lets a file whose own name begins with "--" be played.
    if (args[i] == "--") {
      i++;
      break;
    }
    if (args[i] == "--realtime") {
      opts.realtime = true;
    } else if (args[i] == "--output" && i + 1 < args.size()) {
      // Steps onto the value here, and the loop then steps past it. An --output with no value
      // after it fails the condition above and is reported as a bad option.
      opts.output = args[++i];
      if (!valid_output(opts.output))
        return usage_error("unknown output: " + opts.output);
    } else {
      return usage_error("play: bad option " + args[i]);
    }
  }
  opts.files.assign(args.begin() + static_cast<long>(i), args.end());
  if (opts.files.empty()) return usage_error("play: no files");
  return play_command(plugin, opts);
}

// Argument counts are checked here, before a command runs. Only about gets argc and argv, and they
// still describe the whole command line.
int dispatch(const std::string &plugin, const std::string &command,
             const std::vector<std::string> &args, int *argc, char ***argv) {
  if (command == "play") return play(plugin, args);
  if (command == "claims") {
    if (args.empty()) return usage_error("claims: no files");
    return claims_command(plugin, args);
  }
  if (command == "about") {
    if (!args.empty()) return usage_error("about takes no arguments");
    return about_command(plugin, argc, argv);
  }
  if (command == "check-player") {
    if (args.size() != 2) return usage_error("check-player: PROGRAM FILE");
    return check_player_command(args[0].c_str(), args[1].c_str());
  }
  return usage_error("unknown command: " + command);
}

}  // namespace

int main(int argc, char **argv) {
  reserve_stdout();
  // A closed standard output must end the run with a message, not kill it:
  // the player would be left running.  Players start with default signal
  // dispositions whatever ours are.
  signal(SIGPIPE, SIG_IGN);

  std::string plugin = default_plugin();
  int i = 1;
  // Only options in front of the command are handled here; those after it go to the command
  // untouched. In "vell-host --plugin p.so play --realtime a", i stops at 3, on play, and args
  // starts with --realtime.
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
    if (strcmp(argv[i], "--help") == 0) {
      usage(report());
      return exit_ok;
    }
    // An unknown option and a --plugin without a path end in the same message.
    if (strcmp(argv[i], "--plugin") != 0 || i + 1 >= argc)
      return usage_error(std::string("bad option ") + argv[i]);
    plugin = argv[++i];
  }
  if (i >= argc) return usage_error("no command");
  // i is below argc here, so the range is valid, and empty when the command is the last word.
  std::vector<std::string> args(argv + i + 1, argv + argc);
  return dispatch(plugin, argv[i], args, &argc, &argv);
}
