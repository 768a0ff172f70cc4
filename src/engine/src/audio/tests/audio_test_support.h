#pragma once
// Tone analysis for the sound tests: frequency by zero crossings, level as RMS.

#include <cmath>
#include <cstddef>
#include <vector>

namespace test {

// One channel of an interleaved buffer, skipping `skip` frames at the start.
inline std::vector<float> channel_of(const std::vector<float>& pcm, int channels, int channel,
                                     std::size_t skip = 0) {
  std::vector<float> out;
  for (std::size_t i = skip * std::size_t(channels) + std::size_t(channel); i < pcm.size();
       i += std::size_t(channels)) {
    out.push_back(pcm[i]);
  }
  return out;
}

inline double rms(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) {
    sum += double(v) * v;
  }
  return x.empty() ? 0 : std::sqrt(sum / double(x.size()));
}

// Upward zero crossings per second.
inline double zero_crossing_hz(const std::vector<float>& x, double rate) {
  int crossings = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    crossings += x[i - 1] < 0 && x[i] >= 0;
  }
  return x.size() < 2 ? 0 : crossings * rate / double(x.size());
}

inline std::vector<float> sine(int frames, int channels, double hz, double amplitude,
                               std::size_t start = 0) {
  std::vector<float> out(std::size_t(frames) * std::size_t(channels));
  for (int f = 0; f < frames; ++f) {
    const float v =
        float(amplitude * std::sin(2 * M_PI * hz * double(start + std::size_t(f)) / 48000.0));
    for (int c = 0; c < channels; ++c) {
      out[std::size_t(f) * std::size_t(channels) + std::size_t(c)] = v;
    }
  }
  return out;
}

} // namespace test
