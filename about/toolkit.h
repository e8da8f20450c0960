// The toolkit the host runs, and the module that builds our dialog with it.
#pragma once

#include "about/module.h"

using about_show_fn = decltype(&vell_about_show);

// The dialog function of the module for the host's toolkit, loaded on the
// first call and kept for the life of the process.  nullptr when the host
// runs no toolkit we have a module for, or the module can't be loaded; the
// first call then says why, in one line on standard error.  Host thread.
about_show_fn about_module() noexcept;

// Says on standard error, in one line, that the dialog can't be shown, and
// why.
void no_about_dialog(const char *why) noexcept;
