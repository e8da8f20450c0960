// The bytes of the modules that the build made (VELL_ABOUT_GTK2 and
// VELL_ABOUT_GTK3 name their files), taken in by the assembler.
#include "about/embedded.h"

// Defines begin and end labels around a file's bytes in read-only data,
// hidden from other objects of the library.
// clang-format off
#define VELL_EMBED(label, file)                          \
  asm(".section .rodata\n"                               \
      ".balign 64\n"                                     \
      ".globl " #label "_begin\n"                        \
      ".hidden " #label "_begin\n"                       \
      #label "_begin:\n"                                 \
      ".incbin \"" file "\"\n"                           \
      ".globl " #label "_end\n"                          \
      ".hidden " #label "_end\n"                         \
      #label "_end:\n"                                   \
      ".previous\n")
// clang-format on

VELL_EMBED(vell_about_gtk2, VELL_ABOUT_GTK2);
VELL_EMBED(vell_about_gtk3, VELL_ABOUT_GTK3);

#define VELL_HIDDEN __attribute__((visibility("hidden")))
extern "C" {
extern VELL_HIDDEN const unsigned char vell_about_gtk2_begin[],
    vell_about_gtk2_end[], vell_about_gtk3_begin[], vell_about_gtk3_end[];
}

namespace {

ModuleImage image(const char *name, const unsigned char *begin,
                  const unsigned char *end) {
  return {name, begin, static_cast<size_t>(end - begin)};
}

}  // namespace

ModuleImage embedded_module(unsigned major) noexcept {
  switch (major) {
    case 2:
      return image("about-gtk2.so", vell_about_gtk2_begin, vell_about_gtk2_end);
    case 3:
      return image("about-gtk3.so", vell_about_gtk3_begin, vell_about_gtk3_end);
    default:
      return {"", nullptr, 0};
  }
}
