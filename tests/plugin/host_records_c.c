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
/* The title record: two ints, then the fields in the host's order. */
_Static_assert(offsetof(TitleInput, performer) == 2 * sizeof(int),
               "performer follows size and version");
_Static_assert(offsetof(TitleInput, track_number) ==
                   2 * sizeof(int) + 3 * sizeof(char *),
               "track number after the three names");
_Static_assert(offsetof(TitleInput, date) ==
                   4 * sizeof(int) + 3 * sizeof(char *),
               "date after track number and year");
_Static_assert(offsetof(TitleInput, file_path) ==
                   4 * sizeof(int) + 8 * sizeof(char *),
               "file path last");
