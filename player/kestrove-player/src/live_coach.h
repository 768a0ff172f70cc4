#pragma once
// The coach client's way to the host over the control stream, counted in the stream's coach
// counters. Only a stream on which both ends offered the coach may carry its messages.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "kp_coach/client.h"
#include "kp_tools/coach_stream.h"

namespace kestrove_player::live {

inline constexpr std::uint16_t coach_pointer_message = 0x5661;
inline constexpr std::uint16_t coach_ink_message = 0x5663;
inline constexpr std::uint16_t coach_mode_message = 0x5666;
inline constexpr std::uint16_t coach_request_message = 0x5667;

// Sends one extension message: type, payload, reliable; below 0 when it was not sent.
using ControlSend = std::function<int(std::uint16_t, std::span<const std::uint8_t>, bool)>;

class CoachSender final : public kp_coach::client::Sender {
public:
  // allowed: the host announced the extension's capabilities and both words have the coach bit.
  CoachSender(ControlSend send, std::shared_ptr<coach::CoachStats> stats, bool allowed)
      : send_(std::move(send)), stats_(std::move(stats)), allowed_(allowed) {}

  std::int32_t pointer(std::uint8_t visible, std::uint16_t sequence, std::uint16_t x, std::uint16_t y,
                       std::uint64_t stamp) override;
  std::int32_t ink(const gs_session::tallowfen::CoachInk& stroke) override;
  std::int32_t mode(std::uint8_t mode) override;
  std::int32_t request(std::uint8_t kind) override;

private:
  std::int32_t refused();
  // Counts a send as done or refused by its result.
  std::int32_t counted(int result, std::atomic<std::uint64_t>& sent);
  ControlSend send_;
  std::shared_ptr<coach::CoachStats> stats_;
  bool allowed_;
};

} // namespace kestrove_player::live
