#include <stdlib.h>
#include <string.h>

#include "plugin/vell.h"

char *title_from_path(const char *path) noexcept {
  const char *slash = strrchr(path, '/');
  char *title = strdup(slash ? slash + 1 : path);
  if (title) {
    // The directory part is gone already, so only the name's dots count.
    if (char *dot = strrchr(title, '.')) *dot = '\0';
  }
  return title;
}
