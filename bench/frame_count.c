/* frame-count: a signal whose every frame says where in the song it is, and
 * what of it a recording holds.
 *   frame-count make FILE.wav SECONDS   44,100 Hz stereo s16le; frame i
 *                                       holds (i mod 16384) + 1 on the left
 *                                       and i / 16384 + 1 on the right
 *   frame-count find FILE.raw           each unbroken run of such frames in
 *                                       a raw s16le stereo recording, a line
 *                                       each: "FIRST LAST AT" (song frames,
 *                                       and the recording's frame it starts
 *                                       at)
 * The signal passes a sound server's mixer unchanged at full volume with
 * no other stream playing, so a frame that is missing was not played. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void put32(FILE *f, uint32_t v) {
  unsigned char b[4] = {v & 255, (v >> 8) & 255, (v >> 16) & 255, v >> 24};
  fwrite(b, 1, 4, f);
}

static void put16(FILE *f, unsigned v) {
  unsigned char b[2] = {v & 255, (v >> 8) & 255};
  fwrite(b, 1, 2, f);
}

static int make(const char *path, double seconds) {
  uint32_t frames = (uint32_t)(seconds * 44100);
  FILE *f = fopen(path, "wb");
  if (!f) {
    perror(path);
    return 1;
  }
  fwrite("RIFF", 1, 4, f);
  put32(f, 36 + frames * 4);
  fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16);
  put16(f, 1);
  put16(f, 2);
  put32(f, 44100);
  put32(f, 44100 * 4);
  put16(f, 4);
  put16(f, 16);
  fwrite("data", 1, 4, f);
  put32(f, frames * 4);
  for (uint32_t i = 0; i < frames; i++) {
    put16(f, (i & 16383) + 1);
    put16(f, (i >> 14) + 1);
  }
  return fclose(f) == 0 ? 0 : 1;
}

static int find(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) {
    perror(path);
    return 1;
  }
  unsigned char b[4];
  long at = 0, first = -1, last = -1, start = 0;
  for (; fread(b, 1, 4, f) == 4; at++) {
    int l = (int16_t)(b[0] | b[1] << 8), r = (int16_t)(b[2] | b[3] << 8);
    long i =
        (l >= 1 && l <= 16384 && r >= 1) ? (long)(r - 1) * 16384 + l - 1 : -1;
    if (i >= 0 && first >= 0 && i == last + 1) {
      last = i;
      continue;
    }
    if (first >= 0) printf("%ld %ld %ld\n", first, last, start);
    first = last = i;
    start = at;
  }
  if (first >= 0) printf("%ld %ld %ld\n", first, last, start);
  fclose(f);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "make") == 0)
    return make(argv[2], atof(argv[3]));
  if (argc == 3 && strcmp(argv[1], "find") == 0) return find(argv[2]);
  fprintf(stderr, "usage: %s make FILE.wav SECONDS | find FILE.raw\n", argv[0]);
  return 2;
}
