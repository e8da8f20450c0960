// The file type probe: a short text from the `file` tool that describes a
// file's content.  Any host thread; several may probe at once.
#pragma once

// The type key of the file at path, malloc'ed and owned by the caller, or
// nullptr when there is none.  *shortage is set when the tool (or the MIME
// test before it) could not be run for lack of processes, memory or
// descriptors: then there is no key, and the answer is no answer at all.
// A MIME test whose shell could not run its command (no process or
// descriptor left for it, a loader that failed) decides nothing and gives
// no key, without a shortage: the next probe runs the test again.
char *probe_file_type(const char *path, bool *shortage) noexcept;

// Turns what the tool printed (len bytes at text, not terminated) into a
// type key as probe_file_type does; exposed for tests and fuzzing.
char *type_key_from_output(const char *text, long len, bool mime) noexcept;
