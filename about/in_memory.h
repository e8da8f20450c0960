// Loading a shared object that is in memory, not in a file.
#pragma once

#include <string>

#include "about/embedded.h"

// Writes the module's bytes to an anonymous in-memory file and has the
// dynamic loader load it by that file's /proc name, /proc/<pid>/fd/N.  Returns
// the dlopen handle, or nullptr with why in *error (naming the module).  The
// module stays loaded, and its file open, for the life of the process.
void *load_in_memory(const ModuleImage &module, std::string *error);
