// Runs vell-host as a real process, the way a user does, and reads back
// what it wrote.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vtest {

struct CliResult {
  int status = -1;  // exit status; 128 + the signal if one killed it
  std::string out;
  std::string err;
};

// "--plugin <the test copy of the plugin>" followed by args.
std::vector<std::string> with_test_plugin(std::vector<std::string> args);

// Starts vell-host in the current directory with its standard output and
// error going to the two files.
pid_t start_cli(const std::vector<std::string> &args, const std::string &out,
                const std::string &err);
// Waits for it (killing it after the timeout) and collects its output.
CliResult finish_cli(pid_t pid, const std::string &out, const std::string &err,
                     std::chrono::seconds timeout = std::chrono::seconds(60));
CliResult run_cli(const std::vector<std::string> &args);
// vell-host run by another program (found on PATH), as "wrapper... vell-host
// args...", with these entries ("NAME=value") added to its environment.
CliResult run_cli_under(
    const std::vector<std::string> &wrapper,
    const std::vector<std::string> &args,
    const std::vector<std::string> &env = {},
    std::chrono::seconds timeout = std::chrono::seconds(60));

// A WAV file as libsndfile reads it back.
struct WavFile {
  bool opened = false;
  int format = 0;
  int channels = 0;
  int rate = 0;
  long frames = 0;
  std::string bytes;  // the samples as stored
};
WavFile read_wav(const std::string &path);

// n bytes that differ from file to file.
std::string pcm_bytes(size_t n, unsigned seed);

}  // namespace vtest
