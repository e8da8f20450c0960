/*
 * Builds the scratch directory a benchmark runs in, loads plugin copies there, and starts and
 * reaps child programs. Constructing a Workdir moves the whole process into the new directory, and
 * destroying it moves back and deletes the tree. A child from spawn_reading is the caller's: close
 * the returned descriptor and reap the pid with wait_child.
 */
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "bench/bench.h"
#include "host/lib/host.h"

extern "C" char **environ;

namespace vbench {

namespace fs = std::filesystem;

std::string program(const std::string &name) {
  return std::string(VELL_BENCH_BIN) + "/" + name;
}

void use_file_standin() {
  const char *old = getenv("PATH");
  std::string path = VELL_BENCH_PATH_DIR;
  // An empty PATH adds no colon, as an empty entry would mean the current directory.
  if (old && *old) path += std::string(":") + old;
  setenv("PATH", path.c_str(), 1);
}

namespace {

// A new private directory holding an empty players/, the current
// directory from here on; *old_cwd is the one before.
std::string make_workdir(std::string *old_cwd) {
  std::vector<char> cwd(4096);
  *old_cwd = getcwd(cwd.data(), cwd.size()) ? cwd.data() : "/";
  std::string tmpl = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  tmpl += "/vell-bench-XXXXXX";
  // mkdtemp writes the chosen name over the Xs, so it needs a writable, terminated buffer.
  std::vector<char> t(tmpl.begin(), tmpl.end());
  t.push_back('\0');
  if (!mkdtemp(t.data())) abort();
  std::string dir = t.data();
  fs::create_directory(dir + "/players");
  if (chdir(dir.c_str()) != 0) abort();
  return dir;
}

}  // namespace

Workdir::Workdir(const Players &players) {
  dir_ = make_workdir(&old_cwd_);
  for (auto &[name, prog] : players)
    fs::copy_file(program(prog), dir_ + "/players/" + name);
}

Workdir::Workdir(const char *players_from) {
  dir_ = make_workdir(&old_cwd_);
  // The current directory has already changed, so a relative players_from would be looked up
  // inside the new one.
  for (auto &e : fs::directory_iterator(players_from))
    fs::copy_file(e.path(), dir_ + "/players/" + e.path().filename().string());
}

Workdir::~Workdir() {
  if (chdir(old_cwd_.c_str()) != 0) return;
  // With an error code, a failed removal doesn't throw out of the destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

InputPlugin *Workdir::load(const std::string &plugin, OutputPlugin *output) {
  // Named by process too: a forked host loads copies of its own.
  std::string copy = dir_ + "/libvell-" + std::to_string(getpid()) + "-" +
                     std::to_string(++copies_) + ".so";
  fs::copy_file(plugin, copy);
  std::string error;
  InputPlugin *ip = vellhost::load_plugin(copy, output, &error);
  if (!ip) {
    fprintf(stderr, "vell-bench: %s\n", error.c_str());
    abort();
  }
  return ip;
}

int spawn_reading(const char *prog, const char *const argv[], pid_t *pid,
                  bool search_path) {
  int fds[2];
  // Both ends close on exec; the duplicate on descriptor 1 doesn't inherit the flag and stays open
  // as the child's output.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  auto args = const_cast<char *const *>(argv);
  int r = search_path
              ? posix_spawnp(pid, prog, &actions, nullptr, args, environ)
              : posix_spawn(pid, prog, &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this end, the reader would never see end of file.
  close(fds[1]);
  if (r != 0) {
    close(fds[0]);
    return -1;
  }
  return fds[0];
}

int wait_child(pid_t pid) {
  int st = 0;
  pid_t r;
  do r = waitpid(pid, &st, 0);
  while (r < 0 && errno == EINTR);
  // The raw wait status, not the exit code.
  return r == pid ? st : -1;
}

std::string fresh_extension() {
  static long next = 36 * 36 * 36;  // 4 or 5 digits: 60 M extensions in all
  std::string s;
  // Lowest digit first: 46656 gives "0001", then 46657 gives "1001".
  for (long n = next++; n > 0; n /= 36)
    s += "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
  return s;
}

}  // namespace vbench
