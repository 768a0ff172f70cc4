#pragma once
// A scripted capture back-end, a recording transport and status sink, an Opus decoder and
// a frequency finder for the microphone's tests.

#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kp_app/status.h"
#include "kp_mic/backend.h"

namespace kp_mic_tests {

using namespace kestrove_player::mic;

struct Message {
  std::uint16_t type;
  std::vector<std::uint8_t> bytes;
  bool reliable;
};

struct Transport final : MicTransport {
  std::mutex mutex;
  std::vector<Message> sent;
  void send(std::uint16_t type, std::span<const std::uint8_t> bytes, bool reliable) override {
    const std::lock_guard lock(mutex);
    sent.push_back({type, std::vector(bytes.begin(), bytes.end()), reliable});
  }
  std::vector<Message> take() {
    const std::lock_guard lock(mutex);
    return std::exchange(sent, {});
  }
  std::vector<Message> all() {
    const std::lock_guard lock(mutex);
    return sent;
  }
};

// Blocks go in when the test pushes them, on the test's thread.
struct ScriptedBackend final : MicBackend {
  struct Handle final : CaptureHandle {
    explicit Handle(ScriptedBackend& b) : backend(b) {}
    ~Handle() override { backend.callback = nullptr; }
    ScriptedBackend& backend;
  };
  SamplesFn callback;
  std::string fail;
  int opens = 0;
  Opened open(const std::optional<std::string>&, SamplesFn cb) override {
    ++opens;
    if (!fail.empty()) return {nullptr, fail};
    callback = std::move(cb);
    return {std::make_unique<Handle>(*this), {}};
  }
  void push(std::size_t n, std::int16_t value = 1000) {
    std::vector<std::int16_t> block(n, value);
    if (callback) callback(block);
  }
};

struct Sink final : kestrove_player::status::StatusSink {
  std::mutex mutex;
  std::vector<nlohmann::json> lines;
  void line(std::string_view bytes) override {
    const std::lock_guard lock(mutex);
    lines.push_back(nlohmann::json::parse(bytes));
  }
  std::vector<std::string> states() {
    const std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.value("state", "?"));
    return out;
  }
};

inline std::uint64_t le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The Opus audio of 0x5610 messages, decoded to 48 kHz mono.
inline std::vector<float> decode(const std::vector<Message>& messages) {
  int error = 0;
  OpusDecoder* d = opus_decoder_create(48000, 1, &error);
  std::vector<float> pcm;
  std::vector<float> frame(5760);
  for (const auto& m : messages) {
    if (m.type != 0x5610) continue;
    const int n = opus_decode_float(d, m.bytes.data() + 11, static_cast<opus_int32>(m.bytes.size() - 11),
                                    frame.data(), 5760, 0);
    if (n > 0) pcm.insert(pcm.end(), frame.begin(), frame.begin() + n);
  }
  opus_decoder_destroy(d);
  return pcm;
}

// Frequency from the rising zero crossings of the last half second; 0 when too quiet.
inline double frequency(const std::vector<float>& pcm, float quiet = 0.02f) {
  const std::size_t window = 24'000;
  if (pcm.size() < window) return 0;
  const std::size_t begin = pcm.size() - window;
  double e = 0;
  for (std::size_t i = begin; i < pcm.size(); ++i) e += double(pcm[i]) * pcm[i];
  if (std::sqrt(e / window) < quiet) return 0;
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = begin + 1; i < pcm.size(); ++i)
    if (pcm[i - 1] < 0 && pcm[i] >= 0) {
      const double t = double(i - 1) + pcm[i - 1] / double(pcm[i - 1] - pcm[i]);
      first = first < 0 ? t : first;
      last = t;
      ++crossings;
    }
  return crossings > 1 ? (crossings - 1) * 48'000.0 / (last - first) : 0;
}

inline std::vector<std::uint8_t> ack(std::uint8_t flags, std::uint8_t fec = 0, std::uint32_t delay_us = 0,
                                     std::uint16_t highest = 0) {
  std::vector<std::uint8_t> m(13, 0);
  m[0] = 1;
  m[1] = static_cast<std::uint8_t>(highest);
  m[2] = static_cast<std::uint8_t>(highest >> 8);
  m[3] = 2;
  m[5] = 7;
  for (int i = 0; i < 4; ++i) m[6 + i] = static_cast<std::uint8_t>(delay_us >> (8 * i));
  m[10] = flags;
  m[11] = fec;
  return m;
}

} // namespace kp_mic_tests
