// host/common: what the outputs, check-player and the commands all use:
// this standard output of ours, the interrupts, the exit statuses.
//
// Our own standard output.  At start, descriptor 1 is moved aside and
// pointed at standard error instead: players answering a claim query and
// the file tool write to the host's descriptor 1, and their text must never
// mix into our PCM or our reports.  Once the command line is read, it goes
// to /dev/null unless the user asked to see it.
#pragma once

#include <stdio.h>

#include <string>

namespace vellcli {

// Host thread, first thing in main.
void reserve_stdout();
// Host thread, before the plugin is loaded: what the plugin and the
// programs it runs write to standard output (a claim's chatter, the file
// tool's MIME test) goes to /dev/null rather than to standard error, unless
// shown is set.
void plugin_stdout(bool shown);
// Where reports and claims go: the original standard output.
FILE *report();
// The original standard output's descriptor, for raw PCM; close-on-exec.
// -1 when the process started with descriptor 1 closed (report() then
// writes to /dev/null).
int report_fd();

// A name as one line of a report: backslash, tab, newline and the other
// control bytes written as C escapes ("\\", "\t", "\n", "\x1b").
std::string shown(const std::string &name);

// Whether the reader of our standard output has gone (a closed pipe): the
// rest of a report would be lost work.
bool reader_gone();

}  // namespace vellcli
