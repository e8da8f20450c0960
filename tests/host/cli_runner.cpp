/*
 * Starts vell-host with its output going to files, polls until it ends and reads the files back
 * into a CliResult. A test that must act on the running process calls start_cli and finish_cli
 * itself; run_cli and run_cli_under do both steps. Those two use cli.out and cli.err in the
 * current directory, so runs there must not overlap, and each one replaces the output of the last.
 * A failed start travels on as pid -1 and comes out as status -1.
 */
#include "tests/host/cli_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "tests/support/fixture.h"

extern "C" char **environ;

namespace vtest {

std::vector<std::string> with_test_plugin(std::vector<std::string> args) {
  args.insert(args.begin(), {"--plugin", VELL_TEST_PLUGIN});
  return args;
}

namespace {

pid_t start(const std::vector<std::string> &wrapper,
            const std::vector<std::string> &args, const std::string &out,
            const std::string &err, char *const *envp) {
  // Holds pointers into wrapper, args and the literal, which must stay unchanged until the spawn
  // returns. The first word is the program run: the wrapper if there is one, else vell-host.
  std::vector<char *> argv;
  for (const std::string &a : wrapper)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(const_cast<char *>(VELL_HOST));
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With an empty standard input the child can't wait for the test's own terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number, and after a failure the value of pid is unspecified.
  return rc == 0 ? pid : -1;
}

}  // namespace

pid_t start_cli(const std::vector<std::string> &args, const std::string &out,
                const std::string &err) {
  return start({}, args, out, err, environ);
}

CliResult finish_cli(pid_t pid, const std::string &out, const std::string &err,
                     std::chrono::seconds timeout) {
  CliResult r;
  // This must come before waitpid and kill, for which -1 means any child and every process that
  // may be signalled.
  if (pid <= 0) return r;
  auto end = std::chrono::steady_clock::now() + timeout;
  int st = 0;
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      // Reaps the killed child and fills in st, so a timeout gives 128 + 9 = 137. The failure is
      // recorded without returning, and the output so far is still collected.
      waitpid(pid, &st, 0);
      ADD_FAILURE() << "vell-host did not end within the timeout";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

CliResult run_cli(const std::vector<std::string> &args) {
  pid_t pid = start_cli(args, "cli.out", "cli.err");
  return finish_cli(pid, "cli.out", "cli.err");
}

CliResult run_cli_under(const std::vector<std::string> &wrapper,
                        const std::vector<std::string> &args,
                        const std::vector<std::string> &env,
                        std::chrono::seconds timeout) {
  std::vector<std::string> entries;
  for (char **e = environ; *e; e++) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string &n : env)
      replaced |= entry.compare(0, n.find('=') + 1, n, 0, n.find('=') + 1) == 0;
    if (!replaced) entries.push_back(entry);
  }
  entries.insert(entries.end(), env.begin(), env.end());
  std::vector<char *> envp;
  // entries must not change from here on, as envp points into its strings.
  for (std::string &e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = start(wrapper, args, "cli.out", "cli.err", envp.data());
  return finish_cli(pid, "cli.out", "cli.err", timeout);
}

WavFile read_wav(const std::string &path) {
  WavFile w;
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return w;
  w.opened = true;
  w.format = info.format;
  w.channels = info.channels;
  w.rate = info.samplerate;
  w.frames = static_cast<long>(info.frames);
  // Two bytes a sample, as for 16-bit PCM: 22050 stereo frames make 88200 bytes. The raw read
  // converts nothing, so a test can compare the bytes exactly, and the second resize cuts the
  // buffer to what was really read.
  w.bytes.resize(static_cast<size_t>(info.frames) * 2 * info.channels);
  sf_count_t n =
      sf_read_raw(f, w.bytes.data(), static_cast<sf_count_t>(w.bytes.size()));
  w.bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  sf_close(f);
  return w;
}

std::string pcm_bytes(size_t n, unsigned seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes on every run.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

}  // namespace vtest
