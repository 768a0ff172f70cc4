#pragma once
// The "stats" status event: its fields from a snapshot, and the thread that renders and
// writes them off the decoder thread (only the newest snapshot matters; a slow sink loses
// intermediate seconds instead of queueing them).
//
// The assembly, per started connection:
//   StatsThread::start(sink) with the run's status sink under --stats, else a WindowLines;
//   publish(snapshot) from the decoder thread once per window of at least one second;
//   shutdown() (or dropping it) when the stream stops.

#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "kp_app/status.h"
#include "kp_stats/snapshot.h"

namespace kestrove_player::stats {

nlohmann::json stats_fields(const StatsSnapshot& snapshot);

struct Mailbox;

class StatsThread {
public:
  // Throws std::runtime_error("spawn the stats thread") when the thread cannot start.
  static StatsThread start(std::shared_ptr<status::StatusSink> sink);

  StatsThread(StatsThread&&) noexcept;
  StatsThread& operator=(StatsThread&&) noexcept;
  ~StatsThread();

  // Replaces a snapshot not yet taken; never waits for the sink.
  void publish(const StatsSnapshot& snapshot);
  // Stops and joins; a waiting snapshot is dropped. Later publishes are never rendered.
  void shutdown();

private:
  StatsThread(std::shared_ptr<Mailbox> mailbox, std::thread thread);
  std::shared_ptr<Mailbox> mailbox_;
  std::thread thread_;
};

// The status sink without --stats: each line goes only to the player window, parsed; text
// that is not one JSON value followed by white space is ignored. `post` hands the value on
// (the assembly posts window::ui_event::Status with it).
class WindowLines final : public status::StatusSink {
public:
  using Post = std::function<void(nlohmann::json&&)>;
  explicit WindowLines(Post post);
  void line(std::string_view bytes) override;

private:
  Post post_;
};

} // namespace kestrove_player::stats
