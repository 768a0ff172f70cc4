#include "live_coach.h"

#include <array>

#include "gs_session/tallowfen.h"

namespace kestrove_player::live {

namespace {

void put16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put64(std::uint8_t* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

std::int32_t CoachSender::refused() {
  ++stats_->refused_sends;
  return -1;
}

std::int32_t CoachSender::counted(int result, std::atomic<std::uint64_t>& sent) {
  ++(result < 0 ? stats_->refused_sends : sent);
  return result;
}

std::int32_t CoachSender::pointer(std::uint8_t visible, std::uint16_t sequence, std::uint16_t x, std::uint16_t y,
                                  std::uint64_t stamp) {
  if (!allowed_) return refused();
  std::array<std::uint8_t, 24> p{};
  p[0] = 1;
  p[1] = visible;
  put16(&p[2], sequence);
  put16(&p[4], x);
  put16(&p[6], y);
  put64(&p[12], stamp);
  // A pointer is outdated by the next one: not worth a resend.
  return counted(send_(coach_pointer_message, p, false), stats_->sent_pointers);
}

std::int32_t CoachSender::ink(const gs_session::tallowfen::CoachInk& stroke) {
  if (!allowed_) return refused();
  std::array<std::uint8_t, 156> buffer{};
  const auto written = gs_session::tallowfen::serialize_coach_ink(buffer, stroke);
  if (!written.ok) {
    ++stats_->refused_sends;
    return -3;
  }
  const int r = counted(send_(coach_ink_message, std::span<const std::uint8_t>(buffer.data(), written.size), true),
                        stats_->sent_inks);
  if (r >= 0) stats_->sent_ink_points += stroke.points.size();
  return r;
}

std::int32_t CoachSender::mode(std::uint8_t mode) {
  if (!allowed_) return refused();
  const std::array<std::uint8_t, 4> p{1, mode, 0, 0};
  return counted(send_(coach_mode_message, p, true), stats_->sent_modes);
}

std::int32_t CoachSender::request(std::uint8_t kind) {
  if (!allowed_) return refused();
  if (kind != 2) {
    ++stats_->refused_sends;
    return -3;
  }
  const std::array<std::uint8_t, 4> p{1, kind, 0, 0};
  return counted(send_(coach_request_message, p, true), stats_->sent_requests);
}

} // namespace kestrove_player::live
