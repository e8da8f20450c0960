// What the plugin and its dialog modules agree on.  A module builds the
// about dialog with one toolkit; there is one per toolkit, each compiled
// against that toolkit's own headers, and the plugin loads only the one for
// the toolkit its host already runs (see about/toolkit.cpp).
#pragma once

// Each module exports this function and nothing else.  It shows the dialog
// with label_text as the label, or, while the dialog is open, raises it and
// leaves the text unused.  Host thread; the host has initialised the
// toolkit.
extern "C" void vell_about_show(const char *label_text) noexcept;

#define VELL_ABOUT_SHOW "vell_about_show"
