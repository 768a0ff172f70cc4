#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include "gs_session/listener.h"

using namespace std::chrono_literals;
using namespace gs_session::listener;
namespace ext = gs_session::tallowfen;

namespace {

// Records what reaches it; every operation is safe from any thread.
class recording_listener_t : public ConnectionListener {
public:
  void stage_failed(int, std::int32_t) override {}
  void connection_terminated(std::int32_t error_code) override {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    if (on_terminated) {
      on_terminated(error_code);
    }
    std::lock_guard lock{mutex};
    codes.push_back(error_code);
    thread_names.emplace_back(name);
    cv.notify_all();
  }
  void log_message(std::string_view text) override {
    std::lock_guard lock{mutex};
    logs.emplace_back(text);
  }
  void rumble(std::uint16_t, std::uint16_t, std::uint16_t) override {}
  void rumble_triggers(std::uint16_t, std::uint16_t, std::uint16_t) override {}
  void set_motion_event_state(std::uint16_t, std::uint8_t, std::uint16_t) override {}
  void set_controller_led(std::uint16_t, std::uint8_t, std::uint8_t, std::uint8_t) override {}
  void set_adaptive_triggers(std::uint16_t, std::uint8_t, std::uint8_t, std::uint8_t,
                             const std::array<std::uint8_t, 10>&,
                             const std::array<std::uint8_t, 10>&) override {}
  void coach_roster(const ext::CoachRoster& roster) override {
    std::lock_guard lock{mutex};
    seen.push_back("roster " + std::to_string(roster.entries.size()));
  }
  void coach_pointers(const ext::CoachPointers& pointers) override {
    std::lock_guard lock{mutex};
    seen.push_back("pointers " + std::to_string(pointers.pointers.size()));
  }
  void coach_ink(const ext::CoachInkRelay& ink) override {
    std::lock_guard lock{mutex};
    seen.push_back("ink " + std::to_string(ink.points.size()));
  }
  void coach_clear(const ext::CoachClear& clear) override {
    std::lock_guard lock{mutex};
    seen.push_back("clear " + std::to_string(clear.value1));
  }
  void tallowfen_message(std::uint16_t type, std::span<const std::uint8_t> payload) override {
    std::lock_guard lock{mutex};
    seen.push_back("message " + std::to_string(type) + " " + std::to_string(payload.size()));
  }

  // Waits until n terminations arrived (or the time ran out) and returns how many did.
  std::size_t wait_for(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock{mutex};
    cv.wait_for(lock, timeout, [&] { return codes.size() >= n; });
    return codes.size();
  }

  std::function<void(std::int32_t)> on_terminated;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::int32_t> codes;
  std::vector<std::string> thread_names;
  std::vector<std::string> logs;
  std::vector<std::string> seen;
};

} // namespace

TEST(Callbacks, TwoRacingReportsGiveOneTerminationOnAsyncTerm) {
  for (int round = 0; round < 50; ++round) {
    auto listener = std::make_shared<recording_listener_t>();
    Callbacks callbacks{listener, std::make_shared<std::atomic<bool>>(false)};
    std::barrier start{2};
    auto report = [&](std::int32_t code) {
      start.arrive_and_wait();
      callbacks.connection_terminated(code);
    };
    std::thread a{report, -100};
    std::thread b{report, -101};
    a.join();
    b.join();
    ASSERT_EQ(listener->wait_for(1, 5s), 1u) << "round " << round;
    // A late report after the first changes nothing.
    callbacks.connection_terminated(-1);
    EXPECT_EQ(listener->wait_for(2, 50ms), 1u) << "round " << round;
    std::lock_guard lock{listener->mutex};
    EXPECT_TRUE(listener->codes[0] == -100 || listener->codes[0] == -101);
    EXPECT_EQ(listener->thread_names[0], "AsyncTerm");
    EXPECT_TRUE(callbacks.terminated());
  }
}

TEST(Callbacks, NoReportOnceInterrupted) {
  auto listener = std::make_shared<recording_listener_t>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Callbacks callbacks{listener, stop};
  stop->store(true); // the caller's stop flag is the interrupted flag
  EXPECT_TRUE(callbacks.interrupted());
  callbacks.connection_terminated(-1);
  EXPECT_EQ(listener->wait_for(1, 200ms), 0u);
  // Being stopped is not a termination: the flag stays clear.
  EXPECT_FALSE(callbacks.terminated());
}

TEST(Callbacks, AListenerThatStopsTheConnectionDoesNotBlockTheReporter) {
  auto listener = std::make_shared<recording_listener_t>();
  auto callbacks = std::make_shared<Callbacks>(listener, nullptr);

  // A stream thread reports and then must return; the listener stops the "connection", which
  // means raising the stop flag and joining that stream thread.
  std::promise<void> reporter_returned;
  auto returned = reporter_returned.get_future();
  std::thread stream_thread;
  std::mutex stream_mutex;
  std::promise<bool> stopped;
  listener->on_terminated = [&](std::int32_t) {
    callbacks->set_interrupted();
    // If the report were made on the stream thread itself, this would never become ready.
    const bool reporter_free = returned.wait_for(5s) == std::future_status::ready;
    std::lock_guard lock{stream_mutex};
    if (stream_thread.joinable()) {
      stream_thread.join();
    }
    stopped.set_value(reporter_free);
  };
  {
    std::lock_guard lock{stream_mutex};
    stream_thread = std::thread{[&] {
      callbacks->connection_terminated(-102);
      reporter_returned.set_value();
    }};
  }
  auto done = stopped.get_future();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_TRUE(callbacks->interrupted());
  EXPECT_EQ(listener->wait_for(1, 1s), 1u);
}

TEST(ListenerSink, ForwardsEachExtensionMessageToItsListenerSlot) {
  recording_listener_t listener;
  ListenerSink sink{listener};
  ext::TallowfenSink& as_sink = sink;
  ext::CoachRoster roster;
  roster.entries.resize(2);
  as_sink.coach_roster(roster);
  ext::CoachPointers pointers;
  pointers.pointers.resize(3);
  as_sink.coach_pointers(pointers);
  ext::CoachInkRelay ink;
  ink.points.resize(4);
  as_sink.coach_ink(ink);
  as_sink.coach_clear(ext::CoachClear{7, 1});
  const std::uint8_t payload[5] = {};
  as_sink.message(0x5640, payload);
  EXPECT_EQ(listener.seen, (std::vector<std::string>{"roster 2", "pointers 3", "ink 4", "clear 7",
                                                     "message 22080 5"}));
}
