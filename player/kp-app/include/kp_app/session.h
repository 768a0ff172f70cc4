#pragma once
// The session loop of one stream run: announces it, connects through the connector, turns
// stream events into status lines, applies commands, reconnects when the view, the height
// limit, a quality request or the budget ask for it, and ends with "ended" or "error".

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kp_app/channel.h"
#include "kp_app/control.h"
#include "kp_app/options.h"
#include "kp_app/status.h"

namespace kestrove_player::session {

enum class EndReason : std::uint8_t { user_quit = 0, user_quit_app = 1, host_ended = 2, quit_requested = 3 };
std::string_view reason_name(EndReason reason);

namespace stream_event {
struct Event {
  std::string name;
  nlohmann::json fields;
};
struct Ended {
  EndReason reason;
};
struct Failed {
  std::string message;
};
struct Relaunch {};
} // namespace stream_event
using StreamEvent = std::variant<stream_event::Event, stream_event::Ended, stream_event::Failed,
                                 stream_event::Relaunch>;

namespace input {
struct Command {
  control::Command command;
};
struct Stream {
  StreamEvent event;
};
struct WindowClosed {};
struct UserQuit {
  bool quit_app;
};
} // namespace input
using Input = std::variant<input::Command, input::Stream, input::WindowClosed, input::UserQuit>;

using Sender = channel::Sender<Input>;
using Receiver = channel::Receiver<Input>;

struct StreamPrefs {
  std::optional<std::uint64_t> request_id;
  std::uint32_t requested_fps = 0;
  std::uint32_t requested_bitrate_kbps = 0;
  std::uint32_t max_height = 0;
  bool data_saver = false;
  bool native_quality = false;
  bool view_auto = false;
  options::View view = options::View::automatic;
};

struct ConnectFailure {
  std::string message;
  std::uint8_t code;
};

// The values now in force: frame rate and bitrate in kbit/s.
using Applied = std::pair<std::uint32_t, std::uint32_t>;

class LiveStream {
public:
  virtual ~LiveStream() = default;
  virtual nlohmann::json connected_fields() = 0;
  virtual options::View view() = 0; // fit or fill
  virtual Applied apply_prefs(const StreamPrefs& prefs) = 0;
  virtual void command(const control::Command& command) = 0;
  virtual void started() = 0;
  virtual void stop(bool quit_app) = 0;
};

using Waiting = std::vector<std::pair<std::string, nlohmann::json>>;
using ConnectResult = std::variant<std::unique_ptr<LiveStream>, ConnectFailure>;

class Connector {
public:
  virtual ~Connector() = default;
  virtual ConnectResult connect(const StreamPrefs& prefs, std::shared_ptr<std::atomic<bool>> stop,
                                Sender sender) = 0;
  virtual void idle_command(const control::Command& command) = 0;
  virtual Waiting waiting_lines() = 0;
};

struct Session {
  const options::Options& options;
  std::shared_ptr<status::StatusSink> sink;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

  int run(Connector& connector, Receiver& receiver, const Sender& sender);

  static void prefs_event(status::StatusSink& sink, const StreamPrefs& prefs,
                          std::optional<Applied> applied);
  void idle_command(const control::Command& command, StreamPrefs& prefs, Connector& connector);
  static void ended(status::StatusSink& sink, EndReason reason);
};

} // namespace kestrove_player::session
