#pragma once
// The connection's listener for one live stream: keeps why a stage failed, tells the session
// once how the connection ended, writes the connection's log when asked to, hands the host
// cursor's messages to the cursor client (and the window a cursor update), the microphone's
// acknowledgements to the microphone and the engine's other extension messages to the stream
// tools. `Sends` is how the stream sends
// extension messages to the host, only while it is up.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "gs_session/control.h"
#include "gs_session/listener.h"
#include "kp_app/session.h"
#include "kp_cursor/client.h"
#include "kp_mic/backend.h"
#include "kp_mic/sender.h"
#include "kp_tools/coach_stream.h"
#include "kp_tools/session_tools.h"
#include "kp_window/video_surface.h"
#include "live_budget.h"

namespace kestrove_player::live {

// "Starting {stage} failed: error {code}".
std::string stage_failure_text(int stage, std::int32_t code);
// What a stream that ended with `error_code` (not 0) says: "The host stopped answering." for
// the transport's time-out, else "Connection terminated (error {code})".
std::string termination_text(std::int32_t error_code);

// Where the host cursor's and the microphone's messages go; each part may be missing.
struct ListenerTakers {
  std::shared_ptr<window::VideoSurface> surface{};
  std::shared_ptr<cursor::Client> cursor{};
  std::shared_ptr<mic::MicAcks> mic{};
  bool debug = false; // KESTROVE_PLAYER_DEBUG
  // The host's coach messages go to the coach client, counted; a burst wakes the window once.
  std::shared_ptr<coach::CoachStream> coach{};
  std::shared_ptr<coach::CoachStats> coach_stats{};
};

class Listener final : public gs_session::listener::ConnectionListener {
public:
  Listener(session::Sender sender, bool gs_log, std::shared_ptr<session_tools::StreamTools> tools = nullptr,
           ListenerTakers takers = {})
      : sender_(std::move(sender)), tools_(std::move(tools)), takers_(std::move(takers)), gs_log_(gs_log) {}

  // After this no event of the stream reaches the session.
  void drop_sender();
  std::optional<std::string> failure() const;

  void stage_failed(int stage, std::int32_t error_code) override;
  void connection_terminated(std::int32_t error_code) override;
  void log_message(std::string_view text) override;
  // Gamepad feedback goes to the window, whose input session owns the pads.
  void rumble(std::uint16_t controller, std::uint16_t low, std::uint16_t high) override;
  void rumble_triggers(std::uint16_t controller, std::uint16_t left, std::uint16_t right) override;
  void set_motion_event_state(std::uint16_t controller, std::uint8_t sensor, std::uint16_t rate_hz) override;
  void set_controller_led(std::uint16_t controller, std::uint8_t red, std::uint8_t green, std::uint8_t blue) override;
  void set_adaptive_triggers(std::uint16_t controller, std::uint8_t flags, std::uint8_t left_type,
                             std::uint8_t right_type, const std::array<std::uint8_t, 10>& left,
                             const std::array<std::uint8_t, 10>& right) override;
  void coach_roster(const gs_session::tallowfen::CoachRoster& roster) override;
  void coach_pointers(const gs_session::tallowfen::CoachPointers& pointers) override;
  void coach_ink(const gs_session::tallowfen::CoachInkRelay& stroke) override;
  void coach_clear(const gs_session::tallowfen::CoachClear& clear) override;
  void tallowfen_message(std::uint16_t type, std::span<const std::uint8_t> payload) override;

  // Starts the coach client through `start`, then hands it, in order, the coach messages the
  // host sent before: as the stream joins the host sends the roster and every current pointer
  // and mark, often before the client runs, and sends none of them again unless they change.
  void start_coach(const std::function<void(kp_coach::client::Client&)>& start);

private:
  // The coach client, or none; then the counters and the window's one wake-up.
  kp_coach::client::Client* coach_client() const;
  void coach_received(std::atomic<std::uint64_t> coach::CoachStats::*counter, std::uint64_t extra = 0,
                      std::atomic<std::uint64_t> coach::CoachStats::*extra_counter = nullptr);
  using CoachRecord = std::variant<gs_session::tallowfen::CoachRoster, gs_session::tallowfen::CoachPointers,
                                   gs_session::tallowfen::CoachInkRelay, gs_session::tallowfen::CoachClear>;
  // To the client once it has started, else held for it.
  void coach_take(CoachRecord record);
  static void give(kp_coach::client::Client& client, const CoachRecord& record);

  mutable std::mutex mutex_;
  std::optional<session::Sender> sender_;
  std::optional<std::string> failure_;
  std::shared_ptr<session_tools::StreamTools> tools_;
  ListenerTakers takers_;
  bool gs_log_;
  // A join's worth: a roster, pointer batches and the replayed marks of up to 32 people. A host
  // that sends more before the client starts loses the rest, as it would have lost all.
  static constexpr std::size_t early_coach_most = 4096;
  std::mutex coach_mutex_; // orders the held messages against the ones that follow them
  bool coach_started_ = false;
  std::vector<CoachRecord> early_coach_;
};

// The microphone's way to the host: extension types only, reliable or not as asked.
class ControlTransport final : public mic::MicTransport {
public:
  explicit ControlTransport(std::shared_ptr<gs_session::control::Shared> control) : control_(std::move(control)) {}
  void send(std::uint16_t type, std::span<const std::uint8_t> bytes, bool reliable) override;

private:
  std::shared_ptr<gs_session::control::Shared> control_;
};

class Sends {
public:
  // launch_goal: the goal code the launch sent the host.
  Sends(std::shared_ptr<gs_session::control::Shared> control, std::uint8_t launch_goal)
      : control_(std::move(control)), launch_goal_(launch_goal) {}
  void set();
  void clear();
  // The stream preferences message from the budget, held locked by the caller.
  void prefs(const live_budget::LiveBudget& budget);
  // Reliable; only extension types 0x5600..0x56FF, only while ready.
  void message(std::uint16_t type, std::span<const std::uint8_t> payload);

private:
  std::shared_ptr<gs_session::control::Shared> control_;
  std::uint8_t launch_goal_;
  std::mutex mutex_;
  bool ready_ = false;
};

} // namespace kestrove_player::live
