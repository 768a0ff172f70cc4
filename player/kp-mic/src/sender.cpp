#include "kp_mic/sender.h"

#include <opus/opus.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace kestrove_player::mic {

namespace {

constexpr std::size_t frame_samples = 960; // 20 ms at 48 kHz
constexpr std::size_t header_bytes = 11;
constexpr std::size_t max_opus_bytes = 1275;

void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// What the capture callback owns: the encoder and fixed buffers, so a block allocates nothing.
struct Capture {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<MicTransport> transport;
  OpusEncoder* encoder = nullptr;
  std::array<std::int16_t, frame_samples> frame{};
  std::size_t fill = 0;
  std::array<std::uint8_t, header_bytes + max_opus_bytes> message{};
  std::uint16_t next_seq = 0;
  std::uint64_t next_state_due = 0;
  std::uint8_t applied_fec = 0;

  Capture(std::shared_ptr<Shared> s, std::shared_ptr<MicTransport> t, OpusEncoder* e)
      : shared(std::move(s)), transport(std::move(t)), encoder(e) {}
  ~Capture() { opus_encoder_destroy(encoder); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  void block(std::span<const std::int16_t> samples) {
    Shared& s = *shared;
    if (s.refused.load()) return;
    const std::uint64_t now = s.clock();
    const bool changed = s.state_changed.exchange(false);
    const bool muted = s.muted.load();
    if (changed || now >= next_state_due) {
      s.send_state(*transport, muted ? state_muted : state_live, now);
      next_state_due = now + 1'000'000;
    }
    if (muted) {
      fill = 0;
      return;
    }
    const std::uint8_t hint = s.fec_hint.load();
    if (hint != applied_fec) {
      const bool fec = (hint & 0x80) != 0;
      opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(fec ? 1 : 0));
      opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(fec ? hint & 0x7F : 0));
      applied_fec = hint;
    }
    std::uint64_t sent = 0;
    std::uint16_t last = 0;
    std::size_t at = 0;
    while (at < samples.size()) {
      const std::size_t take = std::min(frame_samples - fill, samples.size() - at);
      std::memcpy(frame.data() + fill, samples.data() + at, take * sizeof(std::int16_t));
      fill += take;
      at += take;
      if (fill < frame_samples) break;
      fill = 0;
      const opus_int32 n = opus_encode(encoder, frame.data(), static_cast<int>(frame_samples),
                                       message.data() + header_bytes, static_cast<opus_int32>(max_opus_bytes));
      if (n <= 0) continue; // the frame is dropped; its number is not used up
      const std::uint64_t back = (samples.size() - at + frame_samples) * 1'000'000 / 48'000;
      message[0] = 1;
      message[1] = static_cast<std::uint8_t>(next_seq);
      message[2] = static_cast<std::uint8_t>(next_seq >> 8);
      put64(&message[3], now >= back ? now - back : 0);
      transport->send(audio_message, std::span(message.data(), header_bytes + static_cast<std::size_t>(n)), false);
      last = next_seq++;
      ++sent;
    }
    if (sent > 0) {
      const std::lock_guard lock(s.stats_mutex);
      s.stats.frames_sent += sent;
      s.stats.last_seq = last;
    }
  }
};

std::string ack_text(const std::optional<Ack>& a) {
  if (!a) return "none";
  char buf[160];
  std::snprintf(buf, sizeof buf, "highest seq %u, lost %u/s, jitter %u ms, host delay %u us, flags 0x%02x, fec hint 0x%02x",
                a->highest_seq, a->lost_per_second, a->jitter_ms, a->host_delay_us, a->flags, a->fec_hint);
  return buf;
}

} // namespace

void Shared::send_state(MicTransport& transport, std::uint8_t state, std::uint64_t time_us) {
  std::array<std::uint8_t, 10> m{};
  m[0] = 1;
  m[1] = state;
  put64(&m[2], time_us);
  transport.send(state_message, m, true);
  const std::lock_guard lock(stats_mutex);
  ++stats.states_sent;
}

MicStats Shared::stats_copy() {
  const std::lock_guard lock(stats_mutex);
  return stats;
}

void MicAcks::on_ack(std::span<const std::uint8_t> bytes) {
  const auto ack = parse_ack(bytes);
  if (!ack) return;
  Shared& s = *shared_;
  {
    const std::lock_guard lock(s.stats_mutex);
    ++s.stats.acks_received;
    s.stats.last_ack = ack;
  }
  s.fec_hint.store(ack->fec_hint);
  if (s.last_flags.exchange(ack->flags) == ack->flags) return;
  if ((ack->flags & ack_refused) != 0) {
    s.refused.store(true);
    s.status(MicStatus::refused, ack);
  } else {
    s.status(s.muted.load() ? MicStatus::muted : MicStatus::live, ack);
  }
}

MicSender::MicSender(std::shared_ptr<MicBackend> backend, ClockFn clock, StatusFn status)
    : shared_(std::make_shared<Shared>()), backend_(std::move(backend)) {
  shared_->clock = std::move(clock);
  shared_->status = std::move(status);
}

MicSender::~MicSender() { handle_.reset(); }

bool MicSender::start(const std::optional<std::string>& device, bool muted, std::shared_ptr<MicTransport> transport) {
  if (handle_) return true;
  Shared& s = *shared_;
  s.muted.store(muted);
  s.refused.store(false);
  s.fec_hint.store(0);
  s.last_flags.store(0xFF);
  s.state_changed.store(false);
  {
    const std::lock_guard lock(s.stats_mutex);
    s.stats = MicStats{};
  }
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  if (encoder == nullptr || error != OPUS_OK) {
    if (encoder != nullptr) opus_encoder_destroy(encoder);
    std::fprintf(stderr, "Microphone: opus_encoder_create() failed: %d\n", error);
    std::fflush(stderr);
    s.status(MicStatus::unavailable, std::nullopt);
    return false;
  }
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
  opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(0));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(0));
  auto capture = std::make_shared<Capture>(shared_, transport, encoder);
  Opened opened = backend_->open(device, [capture](std::span<const std::int16_t> samples) { capture->block(samples); });
  if (!opened.handle) {
    std::fprintf(stderr, "Microphone: opening the input device failed: %s\n", opened.error.c_str());
    std::fflush(stderr);
    s.status(MicStatus::unavailable, std::nullopt);
    return false;
  }
  handle_ = std::move(opened.handle);
  transport_ = std::move(transport);
  std::fprintf(stderr, "Microphone: capturing from %s\n", device ? device->c_str() : "the default input device");
  std::fflush(stderr);
  s.status(muted ? MicStatus::muted : MicStatus::live, std::nullopt);
  return true;
}

void MicSender::set_muted(bool muted) {
  if (shared_->muted.exchange(muted) != muted && handle_) shared_->state_changed.store(true);
}

void MicSender::stop() {
  if (!handle_) return;
  handle_.reset(); // the device or tone thread has stopped before anything below is sent
  Shared& s = *shared_;
  const bool refused = s.refused.load();
  if (!refused && transport_) s.send_state(*transport_, state_stopped, s.clock());
  transport_.reset();
  const MicStats st = s.stats_copy();
  const std::string last_seq = st.last_seq ? std::to_string(*st.last_seq) : "none";
  std::fprintf(stderr, "Microphone: stopped; sent %llu audio frames (last seq %s), %llu states; %llu host acks, last: %s\n",
               static_cast<unsigned long long>(st.frames_sent), last_seq.c_str(),
               static_cast<unsigned long long>(st.states_sent), static_cast<unsigned long long>(st.acks_received),
               ack_text(st.last_ack).c_str());
  std::fflush(stderr);
  if (!refused) s.status(MicStatus::stopped, std::nullopt);
}

} // namespace kestrove_player::mic
