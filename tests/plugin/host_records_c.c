#include <stddef.h>

#include "plugin/host_records.h"

/* The host reads the records by slot position, one pointer per slot. */
_Static_assert(sizeof(InputPlugin) == 24 * sizeof(void *), "24 slots");
_Static_assert(offsetof(InputPlugin, add_vis_pcm) == 18 * sizeof(void *),
               "add_vis_pcm is slot 19");
_Static_assert(offsetof(InputPlugin, output) == 23 * sizeof(void *),
               "output is slot 24");
_Static_assert(offsetof(OutputPlugin, open_audio) == 8 * sizeof(void *),
               "open_audio is slot 9");
_Static_assert(offsetof(OutputPlugin, written_time) == 16 * sizeof(void *),
               "written_time is slot 17");
