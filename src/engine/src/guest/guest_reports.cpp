#include "guest/guest_reports.h"

#include <cmath>

namespace guest_session {

namespace {

using nlohmann::ordered_json;
using std::chrono::microseconds;

constexpr microseconds activity_window{1'999'999};
constexpr microseconds pointer_window{10'000'000};

template <class T> ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json text_or_null(const std::string& text) {
  return text.empty() ? ordered_json(nullptr) : ordered_json(text);
}

ordered_json one_decimal(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) {
    return nullptr;
  }
  return std::round(*value * 10) / 10;
}

} // namespace

ordered_json stream_json(const std::optional<stream_info_t>& stream) {
  if (!stream) {
    return nullptr;
  }
  const auto& s = *stream;
  ordered_json target = nullptr;
  if (s.target_height >= 1) {
    target = {{"height", s.target_height}, {"fps", s.target_fps}, {"kbps", s.target_kbps}};
  }
  return {{"width", s.width},
          {"height", s.height},
          {"fps", s.fps},
          {"requested_fps", or_null(s.requested_fps)},
          {"codec", s.codec},
          {"shared", s.shared},
          {"tier", s.shared ? ordered_json(s.tier) : ordered_json(nullptr)},
          {"bitrate_kbps", s.bitrate_kbps},
          {"goal", text_or_null(s.goal)},
          {"target", target},
          {"limit", text_or_null(s.limit)},
          {"role", text_or_null(s.role)},
          {"route", text_or_null(s.route)}};
}

ordered_json health_json(const std::optional<stream_info_t>& stream) {
  if (!stream) {
    return nullptr;
  }
  return {{"loss_pct", one_decimal(stream->loss_pct)},
          {"dropped_fps", nullptr},
          {"encode_ms", one_decimal(stream->encode_ms)},
          {"sent_kbps", or_null(stream->sent_kbps)}};
}

std::string_view activity(const guest_t& guest, time_point_t now) {
  if (!guest.activity || now - guest.activity_at > activity_window) {
    return "idle";
  }
  switch (*guest.activity) {
  case activity_e::keyboard:
  case activity_e::mouse:
  case activity_e::controller:
    return to_string(*guest.activity);
  }
  return "idle";
}

std::optional<std::int64_t> pointer_age_ms(const guest_t& guest, time_point_t now) {
  if (guest.pointer_at == time_point_t{} || guest.pointer_at > now) {
    return std::nullopt;
  }
  const auto age = now - guest.pointer_at;
  if (age > pointer_window) {
    return std::nullopt;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
}

std::string_view point_draw_state(const guest_t& guest) {
  return guest.point_draw_pending ? "pending" : to_string(guest.point_draw_answer);
}

std::optional<std::string_view> media_denial(std::string_view guest_id,
                                             const std::optional<guest_t>& guest,
                                             std::string_view invite_id) {
  if (guest_id.empty()) {
    return "Join from the invite page.";
  }
  if (guest && guest->invite_id == invite_id) {
    if (guest->state == state_e::admitted) {
      return std::nullopt;
    }
    return "Waiting for the host to let you in.";
  }
  return "This guest session has ended.";
}

} // namespace guest_session
