// Which player owns a file.  Any host thread; several may ask at once.
#pragma once

// The extension of path for the caches: the text after the last "." of the
// whole path, at most 5 bytes; nullptr when there is none.  Points into
// path.
const char *file_extension(const char *path) noexcept;

// The index of the player that owns the file, or -1.  May run the type probe
// and claim queries, and remembers their answers.  When the probe or a
// query could not be run for lack of resources, the answer is -1 with
// *unanswered set, and nothing is remembered: the next call asks again.
// A refusal of a path that is not a readable, non-empty regular file is not
// remembered either; a claim is, whatever the path.
int whose_file(const char *path, bool *unanswered = nullptr) noexcept;

// The player the caches already name as the owner of path by its
// extension, or -1.  Runs nothing and remembers nothing; takes no lock.
int cached_owner(const char *path) noexcept;
