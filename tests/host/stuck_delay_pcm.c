/* An ALSA device (type vellstuck) that plays what it is given in real
 * time and counts a latency of its own in its delay for ever, also once
 * everything written has played: what the pulse server of PipeWire reports
 * through libasound's pulse device once a stream's queue has run dry.
 * With `log FILE` it writes there the period and buffer it is prepared
 * with ("period N buffer M") and the size of each piece it is given, a
 * line each. */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { latency_frames = 2205 }; /* 50 ms at 44,100 Hz */

typedef struct {
  snd_pcm_ioplug_t io;
  int poll_pipe[2];
  int running;
  struct timespec started;
  snd_pcm_uframes_t played_before; /* at the last start */
  snd_pcm_uframes_t played;
  snd_pcm_uframes_t written;
  FILE *log;
} stuck_t;

/* What has played by now: in real time since the start, never more than
 * was written. */
static snd_pcm_uframes_t played_now(stuck_t *s) {
  if (!s->running) return s->played;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  double secs = (double)(now.tv_sec - s->started.tv_sec) +
                (double)(now.tv_nsec - s->started.tv_nsec) / 1e9;
  snd_pcm_uframes_t p =
      s->played_before + (snd_pcm_uframes_t)(secs * s->io.rate);
  if (p > s->written) p = s->written;
  if (p > s->played) s->played = p;
  return s->played;
}

static int stuck_start(snd_pcm_ioplug_t *io) {
  stuck_t *s = io->private_data;
  s->played_before = s->played;
  clock_gettime(CLOCK_MONOTONIC, &s->started);
  s->running = 1;
  return 0;
}

static int stuck_stop(snd_pcm_ioplug_t *io) {
  stuck_t *s = io->private_data;
  played_now(s);
  s->running = 0;
  return 0;
}

static snd_pcm_sframes_t stuck_pointer(snd_pcm_ioplug_t *io) {
  stuck_t *s = io->private_data;
  return (snd_pcm_sframes_t)(played_now(s) % io->buffer_size);
}

static snd_pcm_sframes_t stuck_transfer(snd_pcm_ioplug_t *io,
                                        const snd_pcm_channel_area_t *areas,
                                        snd_pcm_uframes_t offset,
                                        snd_pcm_uframes_t size) {
  (void)areas;
  (void)offset;
  stuck_t *s = io->private_data;
  s->written += size;
  if (s->log) fprintf(s->log, "%lu\n", (unsigned long)size);
  return (snd_pcm_sframes_t)size;
}

static int stuck_delay(snd_pcm_ioplug_t *io, snd_pcm_sframes_t *delayp) {
  stuck_t *s = io->private_data;
  *delayp = (snd_pcm_sframes_t)(s->written - played_now(s)) + latency_frames;
  return 0;
}

static int stuck_prepare(snd_pcm_ioplug_t *io) {
  stuck_t *s = io->private_data;
  s->running = 0;
  s->played = s->played_before = s->written = 0;
  if (s->log)
    fprintf(s->log, "period %lu buffer %lu\n", (unsigned long)io->period_size,
            (unsigned long)io->buffer_size);
  return 0;
}

static int stuck_close(snd_pcm_ioplug_t *io) {
  stuck_t *s = io->private_data;
  close(s->poll_pipe[0]);
  close(s->poll_pipe[1]);
  if (s->log) fclose(s->log);
  free(s);
  return 0;
}

static const snd_pcm_ioplug_callback_t stuck_callbacks = {
    .start = stuck_start,
    .stop = stuck_stop,
    .pointer = stuck_pointer,
    .transfer = stuck_transfer,
    .delay = stuck_delay,
    .prepare = stuck_prepare,
    .close = stuck_close,
};

SND_PCM_PLUGIN_DEFINE_FUNC(vellstuck) {
  (void)root;
  if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
  const char *log = NULL;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t *n = snd_config_iterator_entry(i);
    const char *id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 ||
        strcmp(id, "hint") == 0)
      continue;
    if (strcmp(id, "log") == 0 && snd_config_get_string(n, &log) == 0) continue;
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  stuck_t *s = calloc(1, sizeof *s);
  if (!s) return -ENOMEM;
  if (log && !(s->log = fopen(log, "ae"))) {
    int err = -errno;
    free(s);
    return err;
  }
  if (s->log) setvbuf(s->log, NULL, _IOLBF, 0);
  /* Always ready: the writer never writes more than there is room for. */
  if (pipe2(s->poll_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    int err = -errno;
    if (s->log) fclose(s->log);
    free(s);
    return err;
  }
  s->io.version = SND_PCM_IOPLUG_VERSION;
  s->io.name = "vell stuck delay";
  s->io.callback = &stuck_callbacks;
  s->io.private_data = s;
  s->io.poll_fd = s->poll_pipe[1];
  s->io.poll_events = POLLOUT;
  int err = snd_pcm_ioplug_create(&s->io, name, stream, mode);
  if (err < 0) {
    close(s->poll_pipe[0]);
    close(s->poll_pipe[1]);
    if (s->log) fclose(s->log);
    free(s);
    return err;
  }
  static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int format[] = {SND_PCM_FORMAT_S16_LE};
  snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
  snd_pcm_ioplug_set_param_list(&s->io, SND_PCM_IOPLUG_HW_FORMAT, 1, format);
  snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2);
  snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_RATE, 44100, 44100);
  snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64,
                                  1 << 20);
  snd_pcm_ioplug_set_param_minmax(&s->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
  *pcmp = s->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(vellstuck);
