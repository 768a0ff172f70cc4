// Microphone wire formats and the jitter buffer on arbitrary input: control messages, RTP
// from browsers and Opus packets all come from the network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "audio/mic_jitter_buffer.h"
#include "audio/mic_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in{data, size};

  if (const auto m = mic_input::parse_audio_message(in)) {
    if (m->payload.data() < data || m->payload.data() + m->payload.size() != data + size) {
      std::abort();
    }
    const auto again = mic_input::encode_audio_message(m->seq, m->capture_us, m->payload);
    if (again.size() != size) {
      std::abort();
    }
  }
  (void)mic_input::parse_state_message(in);
  if (const auto a = mic_input::parse_ack(in)) {
    if (mic_input::parse_ack(mic_input::encode_ack(*a)) != a) {
      std::abort();
    }
  }
  if (const auto r = mic_input::parse_rtp(in)) {
    if (r->payload.empty() || r->payload.data() < data + 12 ||
        r->payload.data() + r->payload.size() > data + size) {
      std::abort();
    }
  }
  const int lbrr = mic_input::packet_has_lbrr(in);
  if (lbrr > 1) {
    std::abort();
  }
  (void)mic_jitter::packet_samples_48k(in);

  // The bytes as a stream of events for one jitter buffer: 3-byte records of an action and a
  // sequence number, with a clock that only moves forward.
  mic_jitter::buffer_t buffer{mic_jitter::config_t::standard()};
  std::uint64_t now = 0;
  for (std::size_t i = 0; i + 3 <= size; i += 3) {
    const std::uint8_t op = data[i];
    const auto seq = std::uint16_t(data[i + 1] | (data[i + 2] << 8));
    now += std::uint64_t(op & 0x0F) * 7000;
    if (op & 0x80) {
      const auto unit = buffer.pull(now);
      if (mic_jitter::unit_samples(unit) > 5760) {
        std::abort();
      }
      buffer.note_output((op & 0x40) != 0, mic_jitter::unit_samples(unit));
    } else {
      const std::uint32_t samples = mic_jitter::FRAME_SAMPLES_48K[op & 0x1F];
      const int r = buffer.insert(seq, mic_jitter::slot_t{{op}, now, samples, (op & 0x20) != 0});
      if (r < 0 || r > 3) {
        std::abort();
      }
    }
    if (buffer.stored() > mic_jitter::buffer_t::MAX_SLOTS) {
      std::abort();
    }
  }
  (void)buffer.stats();
  return 0;
}
