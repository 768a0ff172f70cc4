#include "player/stream_commands.h"

#include "player/control.h"
#include "player/picture.h"
#include "session/record.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace player {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* not_playing = "You're not playing right now.";
constexpr const char* not_in_player = "You're not playing in Kestrove Player right now.";
constexpr const char* ended_text = "The session ended before the quality change completed.";
constexpr const char* stopped_text = "The Player stopped before acknowledging the quality change.";
constexpr const char* late_text =
    "The Player did not acknowledge the quality change in time. Retry or disconnect.";

// Quality request ids: one counter for the whole run of the app, never reused.
std::atomic<std::uint64_t> next_request_id{1};

// The current session when a player plays it.
std::shared_ptr<session::Session> player_session(const webshell::App& app) {
  const auto sessions = app.state<session::Sessions>();
  auto session = sessions ? sessions->current() : nullptr;
  if (!session || session::connect_mode(*session) != "player") {
    return nullptr;
  }
  return session;
}

// The one-shot answer of a pending change. When every copy of the waiter is gone without an
// answer, the channel counts as closed.
struct Acknowledgement {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<std::optional<std::string>> outcome;
  bool closed = false;

  void settle(std::optional<std::string> value) {
    {
      std::lock_guard lock{mutex};
      if (!outcome) {
        outcome = std::move(value);
      }
    }
    wake.notify_all();
  }
  void close() {
    {
      std::lock_guard lock{mutex};
      closed = true;
    }
    wake.notify_all();
  }
};

// Held by the waiter only: its end closes the channel.
struct SendingEnd {
  explicit SendingEnd(std::shared_ptr<Acknowledgement> ack) : ack(std::move(ack)) {}
  SendingEnd(const SendingEnd&) = delete;
  SendingEnd& operator=(const SendingEnd&) = delete;
  ~SendingEnd() { ack->close(); }
  std::shared_ptr<Acknowledgement> ack;
};

std::string wire_word(const std::string& value) { return value == "native" ? "source" : value; }

bool same_kind(const shell::Picture& a, const shell::Picture& b) {
  return a.goal == b.goal && a.codec == b.codec && a.colour == b.colour && a.hdr == b.hdr;
}

} // namespace

std::optional<std::string> connect_marks(const webshell::App& app, std::string_view action) {
  const auto session = player_session(app);
  if (!session) {
    return std::string{not_playing};
  }
  if (!session->marks_flag.load()) {
    return std::string{"Update Kestrove Player to use marks."};
  }
  constexpr std::array<std::string_view, 5> actions{"off", "point", "draw", "clear", "ask"};
  if (std::find(actions.begin(), actions.end(), action) == actions.end()) {
    return std::string{"Unknown marks action."};
  }
  return session->control->write_line("marks " + std::string{action});
}

std::optional<std::string> connect_inputs(const webshell::App& app, std::string_view input,
                                          bool on) {
  const auto session = player_session(app);
  if (!session) {
    return std::string{not_playing};
  }
  if (!session->own_inputs_flag.load()) {
    return std::string{"Update your Player to switch your controls."};
  }
  const auto line = inputs_line(session->player_caps.get(), input, on);
  if (!line) {
    return std::string{"Unknown input."};
  }
  return session->control->write_line(*line, "The Player isn't running.");
}

std::variant<shell::Picture, std::string> read_picture(const json& value) {
  shell::Picture picture;
  if (!value.is_object()) {
    return std::string{"The picture must be an object."};
  }
  for (auto [key, field] : {std::pair{"resolution", &picture.resolution},
                            std::pair{"rate", &picture.rate}, std::pair{"goal", &picture.goal},
                            std::pair{"codec", &picture.codec},
                            std::pair{"colour", &picture.colour}, std::pair{"hdr", &picture.hdr}}) {
    if (const auto it = value.find(key); it != value.end()) {
      if (!it->is_string()) {
        return "invalid type for `" + std::string{key} + "`";
      }
      *field = it->get<std::string>();
    }
  }
  if (const auto it = value.find("bitrate_kbps"); it != value.end()) {
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xffffffffULL) {
      return std::string{"invalid type for `bitrate_kbps`"};
    }
    picture.bitrate_kbps = it->get<std::uint32_t>();
  }
  return picture;
}

std::string quality_line(std::uint64_t request_id, const shell::Picture& picture) {
  return "prefs quality " + std::to_string(request_id) + " " + wire_word(picture.resolution) +
         " " + wire_word(picture.rate) + " " +
         (picture.bitrate_kbps == 0 ? std::string{"auto"} : std::to_string(picture.bitrate_kbps));
}

std::optional<std::string> connect_set_picture(const webshell::App& app,
                                               const shell::Picture& picture,
                                               const Clock& clock) {
  if (auto complaint = picture.validate()) {
    return complaint;
  }
  const auto sessions = app.state<session::Sessions>();
  const auto session = sessions ? sessions->current() : nullptr;
  if (!session) {
    return std::string{not_in_player};
  }
  const auto card = session->status.get();
  // A card applying a change shows "connecting"; the second call is still told that a change
  // is pending rather than that nothing plays.
  if (card.mode != "player" ||
      (card.phase != "playing" && !card.quality_error && !card.quality_pending)) {
    return std::string{not_in_player};
  }
  const auto in_force = session::prefs_for_host(app, session->request).default_picture();
  if (in_force == picture && !card.quality_error) {
    return std::nullopt;
  }
  const auto request_id = next_request_id.fetch_add(1);

  const bool stopped = session->retry_wait.load();
  const bool live = !stopped && session->live_quality.load() && same_kind(in_force, picture);

  auto ack = std::make_shared<Acknowledgement>();
  auto sending = std::make_shared<SendingEnd>(ack);
  const bool stored = session->quality_change.with([&](std::optional<session::QualityChange>& slot) {
    if (slot) {
      return false;
    }
    const auto generation = session->generation.load();
    slot = session::QualityChange{
        .picture = picture,
        .base = in_force,
        .request_id = request_id,
        .generation = live ? generation : generation + 1,
        .live = live,
        .waiter = [sending](std::optional<std::string> outcome) {
          sending->ack->settle(std::move(outcome));
        }};
    return true;
  });
  sending.reset(); // the pending change holds the only sending end now
  if (!stored) {
    return std::string{"A quality change is already being applied."};
  }
  session::report_if_current(app, *session, session::begin_quality_change(*session, app));

  if (!live) {
    if (stopped) {
      // Only one caller takes the stopped run; the session's play loop starts the next one.
      if (session->retry_wait.exchange(false)) {
        session->picture_retry.notify();
      }
    } else {
      // Stored before the quit, so the play loop sees it when the process ends.
      session->picture_changed.store(true);
      send_quit(*session->control);
    }
  } else if (auto failure = session->control->write_line(quality_line(request_id, picture))) {
    session::finish_quality_change(app, *session, request_id, std::move(failure));
  }

  const auto deadline = clock() + quality_limit;
  if (session->is_cancelled()) {
    return std::string{ended_text};
  }
  std::unique_lock lock{ack->mutex};
  for (;;) {
    if (ack->outcome) {
      return *ack->outcome;
    }
    if (session->is_cancelled()) {
      return std::string{ended_text};
    }
    if (ack->closed) {
      return std::string{stopped_text};
    }
    if (clock() >= deadline) {
      lock.unlock();
      session::finish_quality_change(app, *session, request_id, std::string{late_text});
      return std::string{late_text};
    }
    // Short slices: the ended signal and the clock are looked at between them.
    ack->wake.wait_for(lock, 50ms);
  }
}

} // namespace player
