// Looking at s16le stereo PCM as the tests get it from the plugin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtest {

// One channel (0 left, 1 right) of interleaved s16le stereo bytes.
inline std::vector<int16_t> channel(const std::string &pcm, int which) {
  std::vector<int16_t> out;
  for (size_t i = which * 2; i + 1 < pcm.size(); i += 4)
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) |
                                       static_cast<uint8_t>(pcm[i + 1]) << 8));
  return out;
}

// The frequency of a sine at 44,100 samples a second, from the mean time
// between its swings from below -threshold to above +threshold or back (two
// a cycle).  The threshold keeps a codec's quiet noise from counting, and
// leaving out gaps of more than 10 ms keeps out its silences, at the start,
// the end or where it lost a frame.
inline double frequency(const std::vector<int16_t> &s, int threshold = 1000) {
  constexpr size_t max_gap = 441;
  int side = 0;
  long halves = 0;
  size_t last = 0, time = 0;
  for (size_t i = 0; i < s.size(); i++) {
    int now = s[i] > threshold ? 1 : s[i] < -threshold ? -1 : 0;
    if (now == 0 || now == side) continue;
    if (side != 0 && i - last <= max_gap) {
      halves++;
      time += i - last;
    }
    side = now;
    last = i;
  }
  if (time == 0) return 0;
  return halves / 2.0 / (static_cast<double>(time) / 44100);
}

}  // namespace vtest
