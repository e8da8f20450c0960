// Fixtures for driving the real plugin library: a private working
// directory with a players directory in it, player scripts, and a fresh copy
// of the plugin loaded through our host with the recording output.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "host/lib/recording_output.h"
#include "plugin/host_records.h"

namespace vtest {

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content,
                int mode = 0644);
// The fields of a file written with printf '%s\0' ...
std::vector<std::string> read_fields(const std::string &path);
bool exists(const std::string &path);
// What a shell command writes to its standard output.
std::string output_of(const std::string &cmd);
// Polls until path exists; false on timeout.
bool wait_for_file(const std::string &path, std::chrono::milliseconds timeout =
                                                std::chrono::seconds(10));
// Whether a process with this pid exists (zombies count as gone).
bool process_alive(pid_t pid);
// Whether it is gone within the timeout: a process sent SIGKILL still
// runs until it is next scheduled, which on a busy machine takes a while.
bool gone_within(pid_t pid,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
// The parent of a process; -1 when it is gone.
pid_t parent_of(pid_t pid);
// Descriptors, threads and children of this process right now.
int open_fds();
int thread_count();
// A joined thread may still be listed for a moment after the join: the
// thread count once it is back to expected, or as it is after a timeout.
int thread_count_back_to(int expected);
int child_count();

// Each test runs in a fresh directory holding "players/", the directory the
// test copy of the plugin scans.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes players/name as an executable sh script with this body.
  std::string add_player(const std::string &name, const std::string &body,
                         int mode = 0755);
  // Makes players/name a symbolic link to target.
  std::string link_player(const std::string &name, const std::string &target);
  // The regular files of players/ (or of dir) in the order the directory
  // lists them, which is the order of the player table.
  std::vector<std::string> listing_order(
      const std::string &dir = "players") const;
  // Puts a fake `file` tool first on PATH.  It logs each call's arguments
  // as one line of file.log, exits with mime_status for "-i /dev/zero",
  // and otherwise prints the content of the file it is asked about.
  void fake_file_tool(int mime_status);
  std::vector<std::string> file_tool_calls() const;
  // Loads a fresh copy of the plugin (its own static state) and calls init.
  // Its output is the recording output unless another one is given.
  InputPlugin *load(OutputPlugin *output = nullptr);
  // What f writes to standard error, descriptor 2, while it runs.
  std::string stderr_of(const std::function<void()> &f);
  // Absolute path of a file in the test directory.
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  vellhost::RecordingOutput &out = vellhost::RecordingOutput::instance();
  InputPlugin *ip = nullptr;
  std::string dir_;

 private:
  std::string old_cwd_;
  std::string old_path_;
};

}  // namespace vtest
