#include "audio/mic_hub.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "config/config.h"
#include "core/logging.h"

namespace mic_input {

namespace {
constexpr std::uint64_t TRANSIT_CAPACITY = 500;
constexpr std::uint64_t REFUSAL_NOTICE_US = 1000000;
constexpr std::uint64_t ACK_NOTICE_US = 500000;
constexpr const char* NO_RENDERER_PROBLEM =
    "This computer can't render a virtual microphone (Windows only)";
} // namespace

std::uint64_t now_us() {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
}

void meters_t::push_latency(std::uint64_t us) {
  const std::uint64_t sample = std::min<std::uint64_t>(us, 0xFFFFFFFFu);
  if (latency == 0) {
    latency = std::uint32_t(sample);
  } else {
    latency = std::uint32_t((sample + 15 * std::uint64_t(latency)) / 16);
  }
}

hub_t::hub_t(mic_jitter::config_t settings) : settings_{settings} {}

hub_t::~hub_t() {
  std::unique_ptr<platf::deinit_t> renderer;
  {
    std::lock_guard lock{mutex_};
    renderer = std::move(renderer_);
  }
  renderer.reset();
}

std::uint64_t hub_t::open(std::string name) {
  const std::uint64_t now = now_us();
  std::uint64_t id = 0;
  renderer_factory_t factory;
  bool running = false;
  {
    std::lock_guard lock{mutex_};
    id = next_id_++;
    TF_LOG(info) << "Owner mic: " << name << " connected";
    sources_.emplace(id, source_t{std::move(name),
                                  false,
                                  now,
                                  0,
                                  false,
                                  std::nullopt,
                                  mic_jitter::buffer_t{settings_},
                                  mic_jitter::transit_t{TRANSIT_CAPACITY},
                                  meters_t{},
                                  {}});
    factory = renderer_factory_;
    running = renderer_ != nullptr;
  }
  if (running || !factory) {
    return id;
  }
  // The factory runs unlocked: a renderer may call back into the hub while it starts.
  std::unique_ptr<platf::deinit_t> made = factory(*this);
  if (made) {
    std::lock_guard lock{mutex_};
    if (!sources_.empty() && !renderer_) {
      renderer_ = std::move(made);
    }
  }
  made.reset(); // a renderer nobody needs any more stops outside the lock
  return id;
}

void hub_t::close(std::uint64_t id) {
  std::unique_ptr<platf::deinit_t> renderer;
  {
    std::lock_guard lock{mutex_};
    auto it = sources_.find(id);
    if (it == sources_.end()) {
      return;
    }
    TF_LOG(info) << "Owner mic: " << it->second.name << " disconnected";
    sources_.erase(it);
    if (sources_.empty()) {
      renderer = std::move(renderer_);
    }
  }
  renderer.reset();
}

bool hub_t::audio(std::uint64_t id, std::uint16_t seq, std::uint64_t capture_us,
                  bytes_view_t payload, std::uint64_t now) {
  const auto samples = mic_jitter::packet_samples_48k(payload);
  if (!samples || payload.size() > MAX_OPUS_PACKET) {
    return false;
  }
  const bool fec = packet_has_lbrr(payload) == 1;

  std::lock_guard lock{mutex_};
  auto it = sources_.find(id);
  if (it == sources_.end()) {
    return false;
  }
  source_t& s = it->second;
  s.last_seen = now;
  s.last_audio = now;
  s.has_audio = true;
  if (!s.last_seq || std::int16_t(std::uint16_t(seq - *s.last_seq)) > 0) {
    s.last_seq = seq;
  }
  s.transit.observe(now, capture_us);
  s.buffer.insert(seq, mic_jitter::slot_t{std::vector<std::uint8_t>(payload.begin(), payload.end()),
                                          now, *samples, fec});
  return true;
}

void hub_t::set_muted(std::uint64_t id, bool muted, std::uint64_t now) {
  std::lock_guard lock{mutex_};
  auto it = sources_.find(id);
  if (it == sources_.end()) {
    return;
  }
  it->second.last_seen = now;
  if (it->second.muted != muted) {
    TF_LOG(info) << "Owner mic: " << it->second.name << (muted ? " muted" : " unmuted");
  }
  it->second.muted = muted;
}

void hub_t::touch(std::uint64_t id, std::uint64_t now) {
  std::lock_guard lock{mutex_};
  if (auto it = sources_.find(id); it != sources_.end()) {
    it->second.last_seen = now;
  }
}

ack_t hub_t::ack(std::uint64_t id, std::uint64_t) {
  std::lock_guard lock{mutex_};
  auto it = sources_.find(id);
  if (it == sources_.end()) {
    return refused_ack();
  }
  source_t& s = it->second;
  const mic_jitter::stats_t st = s.buffer.stats();
  s.lost_history.push_back(st.rebuilt + st.concealed);
  while (s.lost_history.size() > 3) {
    s.lost_history.pop_front();
  }
  ack_t a;
  a.lost =
      std::uint16_t(std::min<std::uint64_t>(s.lost_history.back() - s.lost_history.front(), 65535));
  a.last_seq = s.last_seq.value_or(0);
  a.jitter = std::uint8_t(std::min(std::round(s.transit.jitter() / 1000.0), 255.0));
  a.latency = s.latency.latency;
  a.flags = std::uint8_t((device_.empty() ? 0 : ACK_RENDERING) | (s.muted ? ACK_MUTED : 0));
  a.fec = fec_hint(st.loss_pct());
  return a;
}

std::vector<std::uint64_t> hub_t::expire(std::uint64_t now) {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock{mutex_};
    for (const auto& [id, s] : sources_) {
      if (now > s.last_seen && now - s.last_seen > EXPIRE_US) {
        ids.push_back(id);
      }
    }
  }
  for (auto id : ids) {
    close(id);
  }
  return ids;
}

status_t hub_t::status() {
  const std::uint64_t now = now_us();
  status_t st;
  st.enabled = config::owner_mic_enabled();
  st.supported = platf::virtual_mic_supported();
  std::lock_guard lock{mutex_};
  st.rendering = !device_.empty();
  st.device = device_;
  st.record_device = record_device_;
  st.problem = problem_;
  st.senders = std::uint32_t(sources_.size());
  for (const auto& [id, s] : sources_) {
    if (!s.muted && s.has_audio && s.last_audio + SPEAKING_US > now) {
      st.speaking.push_back(s.name);
    }
  }
  return st;
}

void hub_t::set_device(std::string device, std::string record_device, std::string problem) {
  std::lock_guard lock{mutex_};
  device_ = std::move(device);
  record_device_ = std::move(record_device);
  problem_ = std::move(problem);
}

void hub_t::set_renderer_factory(renderer_factory_t factory) {
  std::lock_guard lock{mutex_};
  renderer_factory_ = std::move(factory);
}

bool hub_t::renderer_running() {
  std::lock_guard lock{mutex_};
  return renderer_ != nullptr;
}

std::uint64_t hub_t::glitches() {
  std::lock_guard lock{mutex_};
  return glitches_;
}

std::optional<mic_jitter::stats_t> hub_t::source_stats(std::uint64_t id) {
  std::lock_guard lock{mutex_};
  auto it = sources_.find(id);
  if (it == sources_.end()) {
    return std::nullopt;
  }
  return it->second.buffer.stats();
}

hub_t& hub() {
  struct process_hub_t : hub_t {
    process_hub_t() : hub_t{mic_jitter::config_t::standard()} {
      set_renderer_factory([](hub_t& h) { return platf::start_virtual_mic(h); });
    }
  };
  static process_hub_t instance;
  return instance;
}

std::optional<std::vector<std::uint8_t>> handle_session_message(hub_t& hub, session_mic_t& mic,
                                                                const session_sender_t& sender,
                                                                bytes_view_t payload, bool is_audio,
                                                                std::uint64_t now) {
  const bool accepted = sender.owner_mic && sender.owner && (sender.caps & MIC_CAPABILITY) != 0;
  if (!accepted) {
    end_session(hub, mic);
    if (now < mic.next_notice_us) {
      return std::nullopt;
    }
    mic.next_notice_us = now + REFUSAL_NOTICE_US;
    TF_LOG(debug) << "Owner mic: refusing microphone audio from "
                  << (sender.client_name.empty() ? std::string_view{"a client"}
                                                 : sender.client_name)
                  << (sender.owner ? " (owner_mic is off)" : " (not an owner connection)");
    return encode_ack(refused_ack());
  }

  std::optional<audio_message_t> audio;
  std::optional<std::uint8_t> state;
  if (is_audio) {
    audio = parse_audio_message(payload);
    if (!audio) {
      return std::nullopt;
    }
  } else {
    state = parse_state_message(payload);
    if (!state) {
      return std::nullopt;
    }
    if (*state == MIC_OFF) {
      end_session(hub, mic);
      return std::nullopt;
    }
  }
  if (!mic.source) {
    mic.source = hub.open(sender.client_name.empty() ? std::string{"Kestrove Player"}
                                                     : std::string{sender.client_name});
  }
  if (audio) {
    hub.audio(*mic.source, audio->seq, audio->capture_us, audio->payload, now);
  } else {
    hub.set_muted(*mic.source, *state == MIC_MUTED, now);
  }
  if (now < mic.next_notice_us) {
    return std::nullopt;
  }
  mic.next_notice_us = now + ACK_NOTICE_US;
  return encode_ack(hub.ack(*mic.source, now));
}

void end_session(hub_t& hub, session_mic_t& mic) {
  if (mic.source) {
    hub.close(*mic.source);
    mic.source.reset();
  }
}

bool handle_viewer_rtp(hub_t& hub, viewer_mic_t& mic, std::string_view viewer_name,
                       bytes_view_t packet, std::uint8_t opus_payload_type, bool owner_mic,
                       std::uint64_t now) {
  const auto rtp = parse_rtp(packet);
  if (!rtp || rtp->payload_type != opus_payload_type || mic.closed || !owner_mic) {
    return false;
  }
  if (mic.ssrc && *mic.ssrc != rtp->ssrc) {
    mic.clock.reset(); // a new stream: its timestamps start afresh
  }
  mic.ssrc = rtp->ssrc;
  if (!mic.source) {
    mic.source = hub.open(std::string{viewer_name});
  }
  return hub.audio(*mic.source, rtp->seq, mic.clock.to_us(rtp->timestamp), rtp->payload, now);
}

void end_viewer(hub_t& hub, viewer_mic_t& mic) {
  mic.closed = true;
  if (mic.source) {
    hub.close(*mic.source);
    mic.source.reset();
  }
}

} // namespace mic_input

namespace platf {

bool virtual_mic_supported() {
  return false;
}

std::unique_ptr<deinit_t> start_virtual_mic(mic_input::hub_t& hub) {
  hub.set_device({}, {}, mic_input::NO_RENDERER_PROBLEM);
  return nullptr;
}

} // namespace platf
