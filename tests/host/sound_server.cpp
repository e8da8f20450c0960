#include "tests/host/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/fixture.h"

extern "C" char **environ;

namespace vtest {
namespace {

using namespace std::chrono_literals;

bool accepts(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Ours, with HOME and the runtime directory moved into the test's.
std::vector<std::string> daemon_env(const std::string &home,
                                    const std::string &run) {
  std::vector<std::string> env;
  for (char **e = environ; *e; e++)
    if (strncmp(*e, "HOME=", 5) != 0 &&
        strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
      env.push_back(*e);
  env.push_back("HOME=" + home);
  env.push_back("XDG_RUNTIME_DIR=" + run);
  return env;
}

std::vector<char *> pointers(std::vector<std::string> &v) {
  std::vector<char *> p;
  for (std::string &s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

bool SoundServer::start(const std::string &dir, std::string *why) {
  std::string home = dir + "/pulse-home", run = dir + "/pulse-run";
  mkdir(home.c_str(), 0700);
  mkdir(run.c_str(), 0700);
  socket_ = dir + "/pulse.sock";
  std::string log = dir + "/pulse.log";
  // setpriv makes each one die with the test, should the test die first:
  // the daemon would otherwise run for ever.
  std::vector<std::string> args = {
      "setpriv",
      "--pdeathsig=KILL",
      "pulseaudio",
      "--daemonize=no",
      "-n",
      "--use-pid-file=no",
      "--exit-idle-time=-1",
      "--realtime=no",
      "--high-priority=no",
      "--log-target=stderr",
      "--load=module-null-sink",
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
  std::vector<std::string> env = daemon_env(home, run);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  int rc = posix_spawnp(&pid_, "setpriv", &fa, nullptr, pointers(args).data(),
                        pointers(env).data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    pid_ = -1;
    *why = std::string("can't start pulseaudio: ") + strerror(rc);
    return false;
  }
  auto end = std::chrono::steady_clock::now() + 20s;
  while (!accepts(socket_)) {
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      *why = "pulseaudio ended at start:\n" + read_file(log);
      return false;
    }
    if (std::chrono::steady_clock::now() > end) {
      *why = "pulseaudio takes no connection:\n" + read_file(log);
      stop();
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  // A null sink that serves nobody renders its silence up to two seconds
  // ahead, and a new stream waits behind that; a sink that already serves a
  // stream at a small latency, as a desktop's does, starts the next one at
  // once.  So the server gets one: silence at 20 ms.
  std::vector<std::string> keeper = {"setpriv",
                                     "--pdeathsig=KILL",
                                     "pacat",
                                     "--server=unix:" + socket_,
                                     "--latency-msec=20",
                                     "--raw",
                                     "/dev/zero"};
  // Its output goes where the daemon's goes: a test runner waits for the
  // end of the test's own.
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  rc = posix_spawnp(&keeper_, "setpriv", &fa, nullptr, pointers(keeper).data(),
                    pointers(env).data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    keeper_ = -1;
    *why = std::string("can't start pacat: ") + strerror(rc);
    stop();
    return false;
  }
  std::this_thread::sleep_for(500ms);
  return true;
}

void SoundServer::stop() {
  if (keeper_ > 0) {
    int st;
    kill(keeper_, SIGKILL);
    waitpid(keeper_, &st, 0);
    keeper_ = -1;
  }
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto end = std::chrono::steady_clock::now() + 5s;
  int st;
  while (waitpid(pid_, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
}

}  // namespace vtest
