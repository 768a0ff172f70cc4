#include "gs_session/control_messages.h"

#include <algorithm>

#include "control_bytes.h"

namespace gs_session::control {

namespace {

std::uint32_t load_be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

template <std::size_t N> class Out {
public:
  Out& le(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      a_[at_++] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return *this;
  }
  Out& be(std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
      a_[at_++] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return *this;
  }
  std::array<std::uint8_t, N> done() const { return a_; }

private:
  std::array<std::uint8_t, N> a_{};
  std::size_t at_ = 0;
};

} // namespace

std::uint8_t ByteBuffer::get8() {
  if (bytes_.size() - position_ < 1) {
    return 0;
  }
  return bytes_[position_++];
}

std::uint16_t ByteBuffer::get16_le() {
  if (bytes_.size() - position_ < 2) {
    return 0;
  }
  const auto v = load_le16(bytes_.data() + position_);
  position_ += 2;
  return v;
}

std::array<std::uint8_t, 10> ByteBuffer::get_bytes10() {
  std::array<std::uint8_t, 10> out{};
  if (bytes_.size() - position_ < out.size()) {
    return out;
  }
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), out.size(), out.begin());
  position_ += out.size();
  return out;
}

bool ByteBuffer::advance(std::size_t n) {
  if (bytes_.size() - position_ < n) {
    return false;
  }
  position_ += n;
  return true;
}

bool AsyncCallback::superseded_by(const AsyncCallback& next) const {
  if (kind() != next.kind()) {
    return false;
  }
  return std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Rumble> || std::is_same_v<T, TriggerRumble> ||
                      std::is_same_v<T, ControllerLed>) {
          return r.controller == std::get<T>(next.request).controller;
        } else if constexpr (std::is_same_v<T, HdrModeChange>) {
          return true;
        } else {
          return false; // motion and adaptive-trigger requests are all delivered
        }
      },
      request);
}

std::optional<AsyncCallback> AsyncCallback::parse(const MessageTable& table,
                                                  std::span<const std::uint8_t> message) {
  if (message.size() < 2) {
    return std::nullopt;
  }
  const auto type = load_le16(message.data());
  ByteBuffer b{message.subspan(2)};
  if (table.is(message::rumble, type)) {
    (void)b.advance(4);
    Rumble r;
    r.controller = b.get16_le();
    r.low_frequency = b.get16_le();
    r.high_frequency = b.get16_le();
    return AsyncCallback{r};
  }
  if (table.is(message::trigger_rumble, type)) {
    TriggerRumble r;
    r.controller = b.get16_le();
    r.left = b.get16_le();
    r.right = b.get16_le();
    return AsyncCallback{r};
  }
  if (table.is(message::motion_event, type)) {
    MotionEventState r;
    r.controller = b.get16_le();
    r.report_rate_hz = b.get16_le();
    r.motion_type = b.get8();
    return AsyncCallback{r};
  }
  if (table.is(message::controller_led, type)) {
    ControllerLed r;
    r.controller = b.get16_le();
    r.red = b.get8();
    r.green = b.get8();
    r.blue = b.get8();
    return AsyncCallback{r};
  }
  if (table.is(message::hdr_mode, type)) {
    return AsyncCallback{HdrModeChange{}};
  }
  if (table.is(message::adaptive_triggers, type)) {
    AdaptiveTriggers r;
    r.controller = b.get16_le();
    r.event_flags = b.get8();
    r.left_type = b.get8();
    r.right_type = b.get8();
    r.left_effect = b.get_bytes10();
    r.right_effect = b.get_bytes10();
    return AsyncCallback{r};
  }
  return std::nullopt;
}

HdrInfo parse_hdr_info(std::span<const std::uint8_t> payload, bool extended) {
  HdrInfo info;
  ByteBuffer b{payload};
  info.enabled = b.get8() != 0;
  if (extended) {
    kp_types::color::HdrMetadata m;
    for (auto& p : m.display_primaries) {
      p.x = b.get16_le();
      p.y = b.get16_le();
    }
    m.white_point.x = b.get16_le();
    m.white_point.y = b.get16_le();
    m.max_display_luminance = b.get16_le();
    m.min_display_luminance = b.get16_le();
    m.max_content_light_level = b.get16_le();
    m.max_frame_average_light_level = b.get16_le();
    m.max_full_frame_luminance = b.get16_le();
    info.metadata = m;
  }
  return info;
}

Termination termination_code(std::span<const std::uint8_t> message,
                             std::uint32_t last_seen_frame) {
  const auto payload = message.size() >= 2 ? message.subspan(2) : message.subspan(0, 0);
  const bool seen = last_seen_frame != 0;
  Termination t;
  if (message.size() < 6) {
    t.short_form = true;
    t.raw_reason = payload.size() >= 2 ? load_le16(payload.data()) : 0;
    t.code = t.raw_reason == 0x0100 ? (seen ? termination::graceful : termination::no_frame_seen)
                                    : static_cast<std::int32_t>(t.raw_reason);
    return t;
  }
  t.raw_reason = load_be32(payload.data());
  switch (t.raw_reason) {
  case 0x80030023u:
    t.code = seen ? termination::graceful : termination::no_frame_seen;
    break;
  case 0x800E9302u:
    t.code = termination::protected_content;
    break;
  case 0x800E9403u:
    t.code = termination::frame_conversion;
    break;
  default:
    t.code = static_cast<std::int32_t>(t.raw_reason);
    break;
  }
  return t;
}

Received receive_v1(const MessageTable& table, std::span<const std::uint8_t> message,
                    bool extended, std::uint32_t last_seen_frame) {
  Received r;
  if (message.size() < 2) {
    return r;
  }
  r.type = load_le16(message.data());
  const auto payload = message.subspan(2);
  if (table.is(message::hdr_mode, r.type)) {
    r.kind = Received::Kind::Hdr;
    r.hdr = parse_hdr_info(payload, extended);
    r.request = AsyncCallback{HdrModeChange{}};
    return r;
  }
  if (table.is(message::termination, r.type)) {
    r.kind = Received::Kind::Termination;
    r.end = termination_code(message, last_seen_frame);
    return r;
  }
  if (auto request = AsyncCallback::parse(table, message)) {
    r.kind = Received::Kind::Request;
    r.request = *request;
    return r;
  }
  if ((r.type >> 8) == 0x56 && extended) {
    r.kind = Received::Kind::Extension;
    r.payload = payload;
  }
  return r;
}

std::array<std::uint8_t, 32> loss_stats_payload(std::uint32_t last_good_frame) {
  return Out<32>{}.le(0, 4).le(50, 4).le(1000, 4).le(last_good_frame, 8).le(0, 4).le(0, 4).le(20, 4).done();
}

std::array<std::uint8_t, 24> invalidate_payload(std::uint64_t first, std::uint64_t last) {
  return Out<24>{}.le(first, 8).le(last, 8).le(0, 8).done();
}

std::array<std::uint8_t, 8> ltr_ack_payload(std::uint32_t frame) {
  return Out<8>{}.le(frame, 4).le(0, 4).done();
}

std::array<std::uint8_t, 21> frame_fec_payload(const gs_video::wire::FrameFecStatus& s) {
  return Out<21>{}
      .be(s.frame_number, 4)
      .be(s.highest_received_sequence, 2)
      .be(s.next_contiguous_sequence, 2)
      .be(s.missing_packets, 2)
      .be(s.data_packets, 2)
      .be(s.parity_packets, 2)
      .be(s.data_packets_received, 2)
      .be(s.parity_packets_received, 2)
      .be(s.fec_percentage, 1)
      .be(s.current_block, 1)
      .be(s.last_block, 1)
      .done();
}

std::vector<std::uint8_t> tcp_message(std::uint16_t type, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(type & 0xFF),
                                static_cast<std::uint8_t>(type >> 8),
                                static_cast<std::uint8_t>(payload.size() & 0xFF),
                                static_cast<std::uint8_t>((payload.size() >> 8) & 0xFF)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<std::uint8_t> plain_message(std::uint16_t type, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(type & 0xFF),
                                static_cast<std::uint8_t>(type >> 8)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

} // namespace gs_session::control
