/*
 * Gives the plugin tests their working directory, scripted players, loaded plugin and counts of
 * processes, threads and descriptors. SetUp makes a temporary directory and moves into it, so the
 * relative paths of add_player, link_player and listing_order resolve there, and TearDown undoes
 * this after stopping the plugin. The process helpers read /proc through read_file, whose empty
 * result for an unreadable file they treat as a process or thread that has gone. The waiting
 * helpers poll every 5 ms against a steady clock.
 */
#include "tests/support/fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "host/lib/host.h"

namespace vtest {

// A file that can't be opened gives "", the same as an empty one; use exists() where the
// difference matters.
std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string &path, const std::string &content, int mode) {
  {
    // The inner block closes the stream before chmod and before the caller can run the file: Linux
    // refuses to execute a file still open for writing.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
  }
  // Set explicitly, so neither the umask nor the mode of an already existing file has a say.
  chmod(path.c_str(), mode);
}

std::vector<std::string> read_fields(const std::string &path) {
  std::string all = read_file(path);
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); i++) {
    if (all[i] == '\0') {
      // A field counts only once its NUL is seen: "a\0\0b" gives "a" and "", and the unterminated
      // "b" is dropped.
      out.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string output_of(const std::string &cmd) {
  std::string all;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
    pclose(p);
  }
  return all;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

bool wait_for_file(const std::string &path, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool process_alive(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The line reads "pid (name) state ppid ...", and the name may itself hold spaces and
  // parentheses, so the last ')' is the one to count from. In "12 (a) b) Z 1" the state is two
  // characters after it.
  size_t p = stat.rfind(')');
  return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] != 'Z';
}

bool gone_within(pid_t pid, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (process_alive(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

pid_t parent_of(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t p = stat.rfind(')');
  if (p == std::string::npos || p + 4 >= stat.size()) return -1;
  // From the ')' the state is at +2 and the parent's pid at +4; stol stops at the space behind the
  // number.
  return static_cast<pid_t>(std::stol(stat.substr(p + 4)));
}

namespace {
int count_entries(const std::string &dir) {
  int n = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
  }
  return n;
}
}  // namespace

int open_fds() {
  return count_entries("/proc/self/fd") - 1;
}  // minus opendir's
// The kernel wakes a thread's joiner on the way out, a moment before the
// thread leaves /proc/self/task; a thread on that way has PF_EXITING in
// the flags of its stat (the ninth field), and is no thread of ours any
// more.  Counting it made a snapshot taken right after a join one thread
// too high, now and then.
int thread_count() {
  constexpr unsigned long pf_exiting = 0x4;
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  if (!d) return 0;
  while (struct dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string stat =
        read_file(std::string("/proc/self/task/") + e->d_name + "/stat");
    size_t p = stat.rfind(')');
    if (p == std::string::npos) continue;  // gone meanwhile
    char state;
    long ppid, pgrp, session, tty, tpgid;
    unsigned long flags;
    // The seven values are fields three to nine, state to flags. A line cut short converts fewer
    // and isn't counted.
    if (sscanf(stat.c_str() + p + 1, " %c %ld %ld %ld %ld %ld %lu", &state,
               &ppid, &pgrp, &session, &tty, &tpgid, &flags) == 7 &&
        (flags & pf_exiting) == 0)
      n++;
  }
  closedir(d);
  return n;
}

// Gives the last count, not a verdict, so the caller's comparison can show the wrong number. It
// counts at least once, even if the time is up.
int thread_count_back_to(int expected) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int n;
  while ((n = thread_count()) != expected &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return n;
}

// Unlike process_alive, this counts zombies, which /proc lists until they are waited for: 0 means
// that every direct child has been reaped. Grandchildren aren't counted.
int child_count() {
  std::string me = std::to_string(getpid());
  int n = 0;
  if (DIR *d = opendir("/proc")) {
    while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
      size_t p = stat.rfind(')');
      if (p == std::string::npos) continue;
      std::istringstream rest(stat.substr(p + 2));
      std::string state, ppid;
      rest >> state >> ppid;
      if (ppid == me) n++;
    }
    closedir(d);
  }
  return n;
}

void PluginTest::SetUp() {
  // Sanitizer runtimes start a thread of their own with the first thread
  // the process makes; let that happen before any test counts threads.
  std::thread([] {}).join();
  char buf[4096];
  old_cwd_ = getcwd(buf, sizeof buf) ? buf : "/";
  std::string tmpl = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  tmpl += "/vell-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, NUL-terminated buffer.
  std::vector<char> t(tmpl.begin(), tmpl.end());
  t.push_back('\0');
  ASSERT_NE(mkdtemp(t.data()), nullptr);
  dir_ = t.data();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  ASSERT_EQ(mkdir("players", 0755), 0);
  out.reset();
}

void PluginTest::TearDown() {
  if (ip) ip->stop();
  // old_path_ is filled only by fake_file_tool; empty means PATH was left alone.
  if (!old_path_.empty()) setenv("PATH", old_path_.c_str(), 1);
  if (chdir(old_cwd_.c_str()) != 0) return;
  std::string cmd = "rm -rf '" + dir_ + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
}

std::string PluginTest::stderr_of(const std::function<void()> &f) {
  std::string file = dir_ + "/stderr." + std::to_string(getpid());
  // Flushed on both sides of f: text buffered earlier goes to the real standard error, and what f
  // leaves buffered reaches the file before descriptor 2 is restored.
  fflush(stderr);
  int saved = dup(2);
  int to = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (saved < 0 || to < 0 || dup2(to, 2) < 0) {
    ADD_FAILURE() << "could not redirect standard error";
    if (to >= 0) close(to);
    if (saved >= 0) close(saved);
    return "";
  }
  // Descriptor 2 now refers to the file, so f runs without this extra one. The copy made by dup2
  // lacks close-on-exec, so programs f starts write to the file too.
  close(to);
  f();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text = read_file(file);
  unlink(file.c_str());
  return text;
}

std::string PluginTest::add_player(const std::string &name,
                                   const std::string &body, int mode) {
  std::string p = "players/" + name;
  write_file(p, "#!/bin/sh\n" + body + "\n", mode);
  return p;
}

std::string PluginTest::link_player(const std::string &name,
                                    const std::string &target) {
  // A relative target resolves from players/, not from the test directory, and needn't exist.
  std::string p = "players/" + name;
  if (symlink(target.c_str(), p.c_str()) != 0) ADD_FAILURE() << "symlink " << p;
  return p;
}

std::vector<std::string> PluginTest::listing_order(
    const std::string &dir) const {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d)) {
      struct stat st;
      std::string p = dir + "/" + e->d_name;
      // stat follows links: a link to a regular file is listed, a dangling one isn't. The names
      // stay unsorted because their order is the result.
      if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

void PluginTest::fake_file_tool(int mime_status) {
  mkdir("bin", 0755);
  // The log's path is absolute, so it doesn't depend on the caller's directory. The empty loop
  // over the arguments leaves the last one in $last, the file asked about.
  write_file("bin/file",
             "#!/bin/sh\n"
             "echo \"$*\" >> '" +
                 dir_ +
                 "/file.log'\n"
                 "if [ \"$1\" = -i ] && [ \"$2\" = /dev/zero ]; then exit " +
                 std::to_string(mime_status) +
                 "; fi\n"
                 "for last; do :; done\n"
                 "cat \"$last\" 2>/dev/null || echo \"cannot open $last\"\n",
             0755);
  const char *path = getenv("PATH");
  old_path_ = path ? path : "/usr/bin:/bin";
  setenv("PATH", (dir_ + "/bin:" + old_path_).c_str(), 1);
}

std::vector<std::string> PluginTest::file_tool_calls() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(dir_ + "/file.log"));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

InputPlugin *PluginTest::load(OutputPlugin *output) {
  // Static, so the number goes on rising across tests and loads; a file name used twice could get
  // the library already loaded, with its old state.
  static int copies;
  std::string copy = dir_ + "/libvell-" + std::to_string(++copies) + ".so";
  std::string cmd = std::string("cp '") + VELL_TEST_PLUGIN + "' '" + copy + "'";
  if (system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "could not copy the plugin";
    return nullptr;
  }
  std::string error;
  ip = vellhost::load_plugin(copy, output ? output : out.plugin(), &error);
  if (!ip) ADD_FAILURE() << error;
  return ip;
}

}  // namespace vtest
