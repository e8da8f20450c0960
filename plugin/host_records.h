/* The player host's records, as the host lays them out in memory.
 *
 * Every slot is one pointer wide.  Slots the plugin never touches keep a
 * generic function-pointer type; only their position matters.  Usable from
 * C and C++. */
#ifndef VELL_PLUGIN_HOST_RECORDS_H
#define VELL_PLUGIN_HOST_RECORDS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The host's sample format for signed 16-bit little-endian samples. */
enum { FMT_S16_LE = 5 };

typedef void (*host_slot)(void);

/* The host's current output plugin.  Slots count from 1. */
typedef struct OutputPlugin {
  void *slot1;
  void *slot2;
  void *slot3;
  host_slot slot4;
  host_slot slot5;
  host_slot slot6;
  host_slot slot7;
  host_slot slot8;
  int (*open_audio)(int fmt, int rate, int nch); /* 9 */
  void (*write_audio)(void *ptr, int length);    /* 10 */
  void (*close_audio)(void);                     /* 11 */
  void (*flush)(int time);                       /* 12, milliseconds */
  void (*pause)(short paused);                   /* 13 */
  int (*buffer_free)(void);                      /* 14 */
  int (*buffer_playing)(void);                   /* 15 */
  int (*output_time)(void);                      /* 16 */
  int (*written_time)(void);                     /* 17 */
} OutputPlugin;

/* The record an input plugin hands to the host: 24 slots. */
typedef struct InputPlugin {
  void *handle;                       /* 1, the host's */
  char *filename;                     /* 2, the host's */
  char *description;                  /* 3 */
  void (*init)(void);                 /* 4 */
  void (*about)(void);                /* 5 */
  host_slot configure;                /* 6 */
  int (*is_our_file)(char *filename); /* 7 */
  host_slot scan_dir;                 /* 8 */
  void (*play_file)(char *filename);  /* 9 */
  void (*stop)(void);                 /* 10 */
  void (*pause)(short paused);        /* 11 */
  void (*seek)(int time);             /* 12 */
  host_slot set_eq;                   /* 13 */
  int (*get_time)(void);              /* 14 */
  host_slot get_volume;               /* 15 */
  host_slot set_volume;               /* 16 */
  void (*cleanup)(void);              /* 17 */
  host_slot get_vis_type;             /* 18 */
  void (*add_vis_pcm)(int time, int fmt, int nch, int length,
                      void *ptr); /* 19, filled by the host */
  void (*set_info)(char *title, int length, int rate, int freq,
                   int nch); /* 20, filled by the host */
  host_slot set_info_text;   /* 21, the host's */
  void (*get_song_info)(char *filename, char **title, int *length); /* 22 */
  host_slot file_info_box;                                          /* 23 */
  OutputPlugin *output; /* 24, filled by the host */
} InputPlugin;

/* What the host's title function builds a title from.  Absent texts are
 * null, absent numbers 0. */
typedef struct TitleInput {
  int size;    /* sizeof (TitleInput) */
  int version; /* TITLE_INPUT_VERSION */
  char *performer;
  char *album_name;
  char *track_name;
  int track_number;
  int year;
  char *date;
  char *genre;
  char *comment;
  char *file_name;      /* the last component of the path */
  const char *file_ext; /* what follows its last ".", without the dot */
  char *file_path;      /* the directory, with its final "/" */
} TitleInput;

enum { TITLE_INPUT_VERSION = 1 };

/* The host's title functions, found at run time where the host has them:
 * the user's generic title format (the host's, not to be freed), and a
 * title built from a format and the fields, allocated by the host's
 * allocator (or null). */
typedef char *(*host_gentitle_format_fn)(void);
typedef char *(*host_titlestring_fn)(char *fmt, TitleInput *input);

/* The only symbol the plugin exports. */
InputPlugin *get_iplugin_info(void);

/* Provided by the host process. */
void xmms_usleep(int usec);

#ifdef __cplusplus
}
#endif

#endif
