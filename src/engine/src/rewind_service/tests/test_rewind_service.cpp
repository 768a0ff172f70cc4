// The service's own rules on a constructed state, without capture: the gate and what a pause
// removes, epochs, the host's own recording and its refusals, its status document, and the
// hand-over of encoder sessions.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/globals.h"
#include "core/logging.h"
#include "app_lease/app_lease.h"
#include "platform/common.h"
#include "rewind_service/rewind_recorder.h"
#include "rewind_service/rewind_runners.h"
#include "rewind_service/rewind_service.h"
#include "rewind_service/rewind_service_state.h"
#include "rewind_service/tests/service_fixture.h"
#include "testing/log_capture.h"
#include "video/video_encoder.h"
#include "video/video_probe.h"

namespace {

using rewind_track::reason_e;
using rewind_track::service;
using rewind_test::frame_us;


class rewind_service : public ::testing::Test {
protected:
  void SetUp() override { rewind_test::reset_service(); }
  void TearDown() override {
    if (lease_) {
      app_lease::lease().end(*lease_, app_lease::end_reason_e::released);
    }
    video::chosen_encoder = nullptr;
    video::probe_saw_display = false;
    rewind_test::reset_service();
  }

  void hold_lease() {
    lease_ = app_lease::lease().acquire(app_lease::clock::now());
    ASSERT_TRUE(lease_);
    ASSERT_TRUE(app_lease::present());
  }

  // Stand-ins for a running rendition's controls and key-frame event.
  void give_runner_controls() {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    for (int r : {0, 1}) {
      controls_[r] = std::make_shared<video::stream_controls_t>();
      keys_[r] = std::make_shared<safe::event_t<bool>>();
      s.runner_control[r] = controls_[r];
      s.key_request[r] = keys_[r];
      s.need_key[r] = false;
    }
  }

  std::optional<std::uint64_t> lease_;
  std::shared_ptr<video::stream_controls_t> controls_[2];
  std::shared_ptr<safe::event_t<bool>> keys_[2];
  test::log_capture_t log_;
};

TEST_F(rewind_service, ReasonTexts) {
  const std::pair<int, std::string_view> cases[] = {
      {0, "none"},   {1, "off"},    {2, "private"},      {3, "unavailable"},
      {4, "encoder_busy"}, {5, "memory"}, {6, "other_source"}, {7, "none"}, {255, "none"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(rewind_track::to_string(static_cast<reason_e>(value)), text) << value;
  }
}

TEST_F(rewind_service, APauseRemovesTheLast300MsAndResumingWaitsForKeyFrames) {
  const auto h264 = rewind_test::h264_frames(30, 10);
  ASSERT_EQ(h264.frames.size(), 30u);
  const std::uint64_t t0 = 50'000'000;
  rewind_test::record(service(), 0, h264, t0, frame_us);
  give_runner_controls();
  const auto before = rewind_test::frame_times(service(), 0);
  const std::uint64_t now = t0 + 29 * frame_us + 10'000;
  const std::uint64_t cut = now - 300'000;

  rewind_track::set_gate(reason_e::is_private, now);
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    EXPECT_EQ(s.gate, reason_e::is_private);
    ASSERT_FALSE(s.ring.chunks[0].empty());
    EXPECT_EQ(s.ring.chunks[0].back()->end_us, cut);
    EXPECT_TRUE(s.ring.chunks[0].back()->gap_after);
    EXPECT_FALSE(s.ring.open[0]);
  }
  std::vector<std::uint64_t> kept;
  for (auto t : before) {
    if (t < cut) {
      kept.push_back(t);
    }
  }
  ASSERT_LT(kept.size(), before.size());
  EXPECT_EQ(rewind_test::frame_times(service(), 0), kept) << "all of the frames before the cut stay";
  EXPECT_EQ(log_.count_exact(::info.severity,
                             "Rewind: recording paused (private); the last 300 ms were removed"),
            1);
  EXPECT_EQ(controls_[0]->paused.load(), 1);
  EXPECT_EQ(controls_[1]->paused.load(), 1);

  // Another pause reason only changes the reason.
  log_.clear();
  rewind_track::set_gate(reason_e::unavailable, now + 500'000);
  rewind_track::set_gate(reason_e::unavailable, now + 600'000);
  EXPECT_EQ(log_.count("Rewind: "), 0);
  EXPECT_EQ(rewind_test::frame_times(service(), 0), kept);
  EXPECT_EQ(service().gate, reason_e::unavailable);
  EXPECT_FALSE(keys_[0]->peek());

  const std::uint64_t resumed = now + 2'000'000;
  rewind_track::set_gate(reason_e::none, resumed);
  EXPECT_EQ(log_.count_exact(::info.severity, "Rewind: recording resumed"), 1);
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    EXPECT_EQ(s.gate, reason_e::none);
    EXPECT_EQ(s.record_from_us, resumed);
    EXPECT_TRUE(s.need_key[0]);
    EXPECT_TRUE(s.need_key[1]);
  }
  for (int r : {0, 1}) {
    EXPECT_TRUE(keys_[r]->peek()) << r;
    EXPECT_EQ(controls_[r]->paused.load(), 0) << r;
  }
}

TEST_F(rewind_service, PausingAtTheStartOfTheClockCutsFromZero) {
  const auto h264 = rewind_test::h264_frames(5, 10);
  rewind_test::record(service(), 0, h264, 100'000, frame_us);
  rewind_track::set_gate(reason_e::unavailable, 200'000);
  EXPECT_TRUE(rewind_test::frame_times(service(), 0).empty());
  EXPECT_EQ(log_.count_exact(::info.severity,
                             "Rewind: recording paused (unavailable); the last 300 ms were removed"),
            1);
}

TEST_F(rewind_service, TheFirstSourceAndTheSameSourceStartNoEpoch) {
  const auto h264 = rewind_test::h264_frames(12, 10);
  rewind_test::record(service(), 0, h264, 1'000'000, frame_us);
  give_runner_controls();

  rewind_track::source_changed("display:1");
  std::uint64_t first_from = 0;
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    EXPECT_EQ(s.epoch, 1u);
    EXPECT_EQ(s.source_key, "display:1");
    EXPECT_GT(s.record_from_us, 0u);
    first_from = s.record_from_us;
    EXPECT_FALSE(s.ring.chunks[0].empty()) << "the first key keeps the recording";
  }
  rewind_track::source_changed("display:1");
  EXPECT_EQ(service().record_from_us, first_from);
  EXPECT_EQ(service().epoch, 1u);
  EXPECT_EQ(log_.count("Rewind: "), 0);
  EXPECT_FALSE(keys_[0]->peek());

  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.size_generation = 3;
    s.last_size[0] = 64;
    s.memory_short = true;
  }
  rewind_track::source_changed("window:77");
  auto& s = service();
  std::lock_guard lg{s.mutex};
  EXPECT_EQ(s.epoch, 2u);
  EXPECT_EQ(s.source_key, "window:77");
  EXPECT_TRUE(s.ring.chunks[0].empty());
  EXPECT_FALSE(s.ring.open[0]);
  EXPECT_EQ(s.size_generation, 0u);
  EXPECT_EQ(s.last_size[0], 0);
  EXPECT_FALSE(s.memory_short);
  EXPECT_TRUE(s.need_key[0] && s.need_key[1]);
  EXPECT_GE(s.epoch_base_us, first_from);
  EXPECT_TRUE(keys_[0]->peek() && keys_[1]->peek());
  EXPECT_EQ(log_.count_exact(::info.severity, "Rewind: the shared source changed; rewind starts over"),
            1);
}

TEST_F(rewind_service, ClearStartsANewEpochWithAnEmptyRing) {
  const auto h264 = rewind_test::h264_frames(12, 10);
  rewind_test::record(service(), 0, h264, 1'000'000, frame_us);
  rewind_test::record(service(), 1, h264, 1'000'000, frame_us);
  rewind_track::clear();
  rewind_track::clear();
  auto& s = service();
  std::lock_guard lg{s.mutex};
  EXPECT_EQ(s.epoch, 3u);
  EXPECT_EQ(s.ring.bytes(), 0u);
  EXPECT_TRUE(s.ring.chunks[0].empty() && s.ring.chunks[1].empty());
  EXPECT_EQ(log_.count_exact(::info.severity, "Rewind: cleared by the host"), 2);
}

TEST_F(rewind_service, CurrentEpochNeedsARecordedChunkAndALength) {
  EXPECT_FALSE(rewind_track::current_epoch());
  const auto h264 = rewind_test::h264_frames(12, 10);
  rewind_test::record(service(), 0, h264, 1'000'000, frame_us);
  EXPECT_EQ(rewind_track::current_epoch(), 1u) << "the second key frame closed a chunk";
  service().settings.seconds = 0;
  EXPECT_FALSE(rewind_track::current_epoch());
}

// The refusals in the order the engine meets them at start: no app, then capture not yet
// allowed, no display probed, a display but no encoder, and the viewer server not started.
TEST_F(rewind_service, OwnRecordingIsRefusedWithTheReasonAndChangesNothing) {
  std::string error;
  EXPECT_FALSE(rewind_track::set_own_recording(true, error));
  EXPECT_EQ(error, "Kestrove isn't open on the host PC. Open Kestrove there to share.");
  hold_lease();

  EXPECT_FALSE(rewind_track::set_own_recording(true, error));
  EXPECT_EQ(error, "capture_permission");

  if (!mail::man) {
    mail::man = std::make_shared<safe::mail_raw_t>();
  }
  auto platform = platf::init();
  ASSERT_TRUE(platform);
  EXPECT_FALSE(rewind_track::set_own_recording(true, error));
  EXPECT_EQ(error, "no_display");

  video::probe_saw_display = true;
  EXPECT_FALSE(rewind_track::set_own_recording(true, error));
  EXPECT_EQ(error, "no_encoder");

  video::chosen_encoder = &video::videotoolbox;
  EXPECT_FALSE(rewind_track::set_own_recording(true, error));
  EXPECT_EQ(error, "The capture source is not ready");

  auto& s = service();
  std::lock_guard lg{s.mutex};
  EXPECT_FALSE(s.own_recording);
  EXPECT_EQ(s.epoch, 1u);
  EXPECT_FALSE(s.worker_started);
}

TEST_F(rewind_service, TurningOwnRecordingOffWhenOffChangesNothing) {
  EXPECT_TRUE(rewind_track::revoke_own_recording());
  std::string error;
  EXPECT_TRUE(rewind_track::set_own_recording(false, error));
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(service().epoch, 1u);
  EXPECT_EQ(rewind_track::sessions(), 0u);
}

TEST_F(rewind_service, OwnRecordingStatus) {
  const auto h264 = rewind_test::h264_frames(21, 10);
  struct case_t {
    const char* what;
    bool own;
    bool chunks;
    reason_e gate;
    bool yielded;
    bool memory_short;
    const char* reason;
    bool recording;
    bool lock_nothing = false;
  };
  const case_t cases[] = {
      {"off", false, true, reason_e::none, false, false, "off", false},
      {"warming", true, false, reason_e::none, false, false, "warming", true},
      {"recording", true, true, reason_e::none, false, false, "none", true},
      {"private", true, true, reason_e::is_private, false, false, "private", false},
      {"the gate first", true, true, reason_e::unavailable, true, true, "unavailable", false},
      {"yielded", true, true, reason_e::none, true, true, "encoder_busy", false},
      // Short of memory the recorder still runs and keeps what fits.
      {"memory", true, false, reason_e::none, false, true, "memory", true},
      // The system locks nothing: the recorder never starts, and no warming up ends.
      {"nothing can be locked", true, false, reason_e::none, false, false, "memory", false, true},
  };
  for (const auto& c : cases) {
    rewind_test::reset_service();
    if (c.chunks) {
      rewind_test::record(service(), 0, h264, 4'000'000, frame_us);
    }
    {
      auto& s = service();
      std::lock_guard lg{s.mutex};
      s.own_recording = c.own;
      s.recording = !c.lock_nothing;
      s.lock_limited = c.lock_nothing;
      s.lock_limit_bytes = 0;
      s.gate = c.gate;
      s.yielded[0] = c.yielded;
      s.memory_short = c.memory_short;
    }
    const auto status = rewind_track::own_recording_json();
    EXPECT_EQ(status.dump(),
              nlohmann::ordered_json({{"supported", true},
                                      {"enabled", c.own},
                                      {"recording", c.recording},
                                      {"reason", c.reason},
                                      {"available_ms", c.own && c.chunks ? 20 * frame_us / 1000 : 0}})
                  .dump())
        << c.what;
  }
}

TEST_F(rewind_service, ViewersReachTheServiceOnceItIsInstalled) {
  rewind_track::viewer_info_t viewer;
  viewer.id = "player:early";
  rewind_track::attach_viewer(viewer, {});
  EXPECT_TRUE(service().viewers.empty()) << "nothing keeps viewers before the service starts";

  rewind_track::install_service();
  std::vector<std::vector<std::uint8_t>> sent;
  viewer.id = "player:one";
  viewer.name = "One";
  rewind_track::viewer_sink_t sink;
  sink.message = [&](const auto& bytes) { sent.push_back(bytes); };
  rewind_track::attach_viewer(viewer, std::move(sink));
  viewer.name = "One renamed";
  rewind_track::update_viewer(viewer);
  rewind_track::viewer_info_t unknown;
  unknown.id = "player:unknown";
  rewind_track::update_viewer(unknown);
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    ASSERT_EQ(s.viewers.size(), 1u);
    EXPECT_EQ(s.viewers.at("player:one").info.name, "One renamed");
    ASSERT_TRUE(s.viewers.at("player:one").sink.message);
    EXPECT_TRUE(s.worker_started);
  }
  rewind_track::detach_viewer("player:unknown");
  EXPECT_EQ(service().viewers.size(), 1u);
  rewind_track::detach_viewer("player:one");
  EXPECT_TRUE(service().viewers.empty());
  EXPECT_TRUE(sent.empty());

  rewind_track::shutdown();
  EXPECT_FALSE(service().worker_started);
  EXPECT_EQ(rewind_track::sessions(), 0u) << "nothing records without capture options";
}

TEST_F(rewind_service, TheRecorderEndsOwnRecordingWithoutTheLeaseAndStartsNothing) {
  const auto h264 = rewind_test::h264_frames(12, 10);
  rewind_test::record(service(), 0, h264, 1'000'000, frame_us);
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.own_recording = true;
    s.capture_options = [](video::capture_options_t&) {};
    s.yield_asked[0] = true;
    s.recorded_quality = "max";
  }
  rewind_track::reconcile_recorder();
  auto& s = service();
  std::lock_guard lg{s.mutex};
  EXPECT_FALSE(s.own_recording);
  EXPECT_TRUE(s.ring.chunks[0].empty() && !s.ring.open[0]);
  EXPECT_GT(s.record_from_us, 0u);
  EXPECT_FALSE(s.recording);
  EXPECT_TRUE(s.yielded[0]) << "a hand-over asked for is kept while nothing runs";
  EXPECT_FALSE(s.yield_asked[0]);
  EXPECT_EQ(s.recorded_quality, "standard");
  EXPECT_FALSE(s.renditions[0] || s.renditions[1] || s.audio);
}

// Runners without threads: what the recorder keeps of a rendition that runs.
std::unique_ptr<rewind_track::rendition_runner_t> idle_runner() {
  auto runner = std::make_unique<rewind_track::rendition_runner_t>();
  runner->mail = std::make_shared<safe::mail_raw_t>();
  runner->packets = runner->mail->queue<video::packet_t>("video_packets");
  runner->key_event = runner->mail->event<bool>("idr");
  runner->shutdown_event = runner->mail->event<bool>("shutdown");
  runner->controls = std::make_shared<video::stream_controls_t>();
  return runner;
}

TEST_F(rewind_service, YieldingGivesUpTheSmallRenditionFirst) {
  EXPECT_FALSE(rewind_track::yield_session()) << "nothing runs";
  auto& s = service();
  {
    std::lock_guard rl{s.recorder_mutex};
    s.renditions[0] = idle_runner();
    s.renditions[1] = idle_runner();
  }
  EXPECT_EQ(rewind_track::sessions(), 2u);
  EXPECT_TRUE(rewind_track::yield_session());
  EXPECT_TRUE(s.yield_asked[1]);
  EXPECT_FALSE(s.yield_asked[0]);
  EXPECT_TRUE(rewind_track::yield_session());
  EXPECT_TRUE(s.yield_asked[0]);
  EXPECT_FALSE(rewind_track::yield_session());
  EXPECT_EQ(log_.count_exact(::info.severity, "Rewind: giving encoder session 1 to a live viewer"), 1);
  EXPECT_EQ(log_.count_exact(::info.severity, "Rewind: giving encoder session 0 to a live viewer"), 1);

  // A rendition already given away is not offered again.
  {
    std::lock_guard lg{s.mutex};
    s.yield_asked[0] = s.yield_asked[1] = false;
    s.yielded[1] = true;
  }
  EXPECT_TRUE(rewind_track::yield_session());
  EXPECT_TRUE(s.yield_asked[0]);
  EXPECT_FALSE(s.yield_asked[1]);

  std::lock_guard rl{s.recorder_mutex};
  s.renditions[0].reset();
  s.renditions[1].reset();
}

TEST(rewind_sessions, PlacementOfTheRenditionsOnEncoderSessions) {
  struct case_t {
    const char* what;
    rewind_track::session_inputs_t in;
    bool yielded[2];
    bool asked[2];
    std::array<bool, 2> wanted;
    bool yielded_after[2];
  };
  const std::array<std::int32_t, 2> both{1080, 360};
  const case_t cases[] = {
      {"no limit: both run and a yield is undone",
       {.counted = false, .can_run = true, .heights = both}, {true, true}, {false, false},
       {true, true}, {false, false}},
      {"limit 2, one live session, nothing runs: rendition 0 starts, 1 yields",
       {.counted = true, .limit = 2, .used = 1, .can_run = true, .heights = both},
       {false, false}, {false, false}, {true, false}, {false, true}},
      {"limit 2, no live session: both run",
       {.counted = true, .limit = 2, .used = 0, .can_run = true, .heights = both},
       {false, false}, {false, false}, {true, true}, {false, false}},
      {"limit 2, two live sessions: both yield",
       {.counted = true, .limit = 2, .used = 2, .can_run = true, .heights = both},
       {false, false}, {false, false}, {false, false}, {true, true}},
      {"a yielded rendition 0 comes back when one session is free",
       {.counted = true, .limit = 2, .used = 1, .can_run = true, .heights = both},
       {true, true}, {false, false}, {true, false}, {false, true}},
      {"a running rendition asked to yield stops",
       {.counted = true, .limit = 4, .used = 0, .can_run = true,
        .runs = {true, true}, .heights = both},
       {false, false}, {false, true}, {true, false}, {false, true}},
      {"a rendition without height is not wanted",
       {.counted = false, .can_run = true, .heights = {1080, 0}}, {false, false},
       {false, false}, {true, false}, {false, false}},
      {"recording cannot run: nothing is wanted, a pending yield is kept as yielded",
       {.counted = true, .limit = 2, .used = 0, .can_run = false, .heights = both},
       {false, false}, {true, false}, {false, false}, {true, false}},
  };
  for (const auto& c : cases) {
    bool yielded[2] = {c.yielded[0], c.yielded[1]};
    bool asked[2] = {c.asked[0], c.asked[1]};
    EXPECT_EQ(rewind_track::place_sessions(c.in, yielded, asked), c.wanted) << c.what;
    EXPECT_EQ(yielded[0], c.yielded_after[0]) << c.what;
    EXPECT_EQ(yielded[1], c.yielded_after[1]) << c.what;
    EXPECT_FALSE(asked[0] || asked[1]) << c.what;
  }
}

TEST(rewind_sessions, APlanChangeBeginsANewSizeGenerationOnce) {
  struct case_t {
    int r;
    std::array<bool, 2> restart;
    bool recorded;
    bool begins;
  };
  const case_t cases[] = {
      {0, {true, false}, true, true},   {0, {true, false}, false, false},
      {0, {false, false}, true, false}, {1, {false, true}, true, true},
      {0, {true, true}, true, false},   {1, {true, true}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewind_track::restart_begins_generation(c.r, c.restart, c.recorded), c.begins)
        << c.r << " " << c.restart[0] << c.restart[1] << " " << c.recorded;
  }
}

} // namespace
