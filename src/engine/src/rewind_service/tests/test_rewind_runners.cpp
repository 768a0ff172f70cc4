// The recording threads as the engine runs them: a rendition's capture options and encoder
// settings, a rendition over an X desktop through the VideoToolbox family whose frames reach
// the ring from a key frame on, its thread names, its pause flag from the gate and its stop,
// and the sound thread over a sound server playing a tone.

#include <QuartzDisplayServices/macsim_display_backend.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "config/config.h"
#include "core/globals.h"
#include "core/utility.h"
#include "eventually.h"
#include "platform/common.h"
#include "pulse_session.h"
#include "rewind_service/rewind_runners.h"
#include "rewind_service/rewind_service_state.h"
#include "rewind_service/tests/aac_check.h"
#include "testing/log_capture.h"
#include "video/video_encoder.h"
#include "video/video_probe.h"
#include "viewer_encodes/tests/thread_start_fault.h"
#include "x_session.h"
#include "testing/thread_names.h"

namespace {

using namespace std::chrono_literals;
using rewind_track::rendition_plan_t;
using tf::testsupport::eventually;

TEST(rewind_runners, ARenditionsEncoderSettingsComeFromItsPlan) {
  const rendition_plan_t plan{1280, 720, 60, 9000, 120};
  {
    const auto c = rewind_track::rendition_config(plan);
    EXPECT_EQ(c.width, 1280);
    EXPECT_EQ(c.height, 720);
    EXPECT_EQ(c.framerate, 60);
    EXPECT_EQ(c.framerate_x100, 0);
    EXPECT_EQ(c.bitrate, 9000);
    EXPECT_EQ(c.slices_per_frame, 1);
    EXPECT_EQ(c.num_ref_frames, 0);
    EXPECT_EQ(c.encoder_csc_mode, 2);
    EXPECT_EQ(c.video_format, 0);
    EXPECT_EQ(c.dynamic_range, 0);
    EXPECT_EQ(c.chroma_sampling_type, 0);
    EXPECT_EQ(c.intra_refresh, 0);
    EXPECT_EQ(c.reserved_flag, 1);
    EXPECT_EQ(c.keyframe_interval, 120);
    EXPECT_TRUE(c.recording);
  }
}

TEST(rewind_runners, ARenditionsCaptureOptionsKeepTheSourceAndTakeItsOwnFields) {
  const rendition_plan_t plan{854, 480, 30, 2500, 30};
  auto controls = std::make_shared<video::stream_controls_t>();
  auto view = std::make_shared<platf::view_region_t>();
  const auto fill = [&](video::capture_options_t& o) {
    EXPECT_FALSE(o.fit) << "the options did not start empty";
    EXPECT_FALSE(o.box);
    o.view = view;
    o.follow_cursor = true;
  };
  const auto options = rewind_track::rendition_options(plan, fill, controls);
  EXPECT_TRUE(options.fit);
  EXPECT_TRUE(options.guest);
  EXPECT_FALSE(options.view) << "a viewer's view was kept";
  EXPECT_TRUE(options.follow_cursor) << "what the callback set was lost";
  ASSERT_TRUE(options.box);
  EXPECT_EQ(options.box->load(), 854u * 65536u + 480u);
  EXPECT_EQ(options.controls, controls);
}

TEST(rewind_runners, ARenditionWithoutCaptureOptionsOrAPlanIsRefused) {
  rewind_track::service_t s;
  const auto fill = [](video::capture_options_t&) {};
  const rendition_plan_t good{640, 360, 30, 1000, 30};
  struct case_t {
    const char* what;
    int rendition;
    rendition_plan_t plan;
    bool with_fill;
  };
  const case_t cases[] = {
      {"no capture options", 0, good, false},
      {"a third rendition", 2, good, true},
      {"a negative rendition", -1, good, true},
      {"no height", 0, {640, 0, 30, 1000, 30}, true},
      {"a negative width", 1, {-640, 360, 30, 1000, 30}, true},
      {"a side too long for the target size", 0, {70000, 360, 30, 1000, 30}, true},
      {"no frame rate", 0, {640, 360, 0, 1000, 30}, true},
      {"no bitrate", 0, {640, 360, 30, 0, 30}, true},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(rewind_track::start_rendition(
                     s, c.rendition, c.plan,
                     c.with_fill ? std::function<void(video::capture_options_t&)>{fill} : nullptr),
                 std::invalid_argument)
        << c.what;
  }
  EXPECT_EQ(::test::threads_named("rewind::encode"), 0);
}

TEST(rewind_runners, AThreadThatCannotStartIsReportedAndLeavesNothingRunning) {
  rewind_track::service_t s;
  const auto start_rendition = [&s] {
    return rewind_track::start_rendition(s, 0, {640, 360, 30, 1000, 30},
                                         [](video::capture_options_t&) {});
  };
  const auto start_audio = [&s] { return rewind_track::start_audio(s); };
  const std::function<void()> starts[] = {[&] { start_rendition(); }, [&] { start_audio(); }};
  for (const auto& start : starts) {
    webrtc_encodes::test::fail_thread_start_after(0);
    try {
      start();
      ADD_FAILURE() << "the start did not fail";
    } catch (const std::system_error& e) {
      EXPECT_NE(std::string{e.what()}.find("thread constructor failed"), std::string::npos)
          << e.what();
      EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
    }
    webrtc_encodes::test::disarm_thread_start_failure();
  }
  EXPECT_EQ(::test::threads_named("rewind::encode"), 0);
  EXPECT_EQ(::test::threads_named("rewind::record"), 0);
  EXPECT_EQ(::test::threads_named("rewind::audio"), 0);
}

class rewind_runner : public ::testing::Test {
protected:
  void SetUp() override {
    if (!mail::man) {
      mail::man = std::make_shared<safe::mail_raw_t>();
    }
    platform_ = platf::init();
    ASSERT_TRUE(platform_);
  }
  void TearDown() override {
    if (HasFailure()) {
      log_.print_ends(std::cerr);
    }
    video::chosen_encoder = nullptr;
    config::video = video_config_;
    macsim::display::setBackend(nullptr);
  }

  config::video_t video_config_ = config::video;
  ::test::log_capture_t log_;
  std::unique_ptr<platf::deinit_t> platform_;
};

TEST_F(rewind_runner, ARenditionRecordsKeyFramedChunksAndStopsItsThreads) {
  tf::testsupport::x_session_t x{{.width = 640, .height = 480, .window_manager = false}};
  ASSERT_TRUE(x.ok()) << x.error();
  x.use_as_default();
  macsim::display::setBackend(macsim::display::makeXBackend(x.display()));
  const auto release_backend = util::fail_guard([] { macsim::display::setBackend(nullptr); });
  config::video.encoder = "videotoolbox";
  video::chosen_encoder = nullptr;
  ASSERT_EQ(video::probe_encoders(), 0);
  ASSERT_EQ(video::chosen_encoder, &video::videotoolbox) << "the probe chose another family";

  rewind_track::service_t s;
  s.settings.seconds = 30;
  s.settings_loaded = true;
  s.viewers.try_emplace("viewer:one");
  const rendition_plan_t plan{320, 240, 30, 1000, 30};
  int filled = 0;
  const auto fill = [&filled](video::capture_options_t&) { ++filled; };

  // Paused from the start while the gate is shut.
  s.gate = rewind_track::reason_e::is_private;
  {
    auto paused = rewind_track::start_rendition(s, 1, plan, fill);
    EXPECT_EQ(paused->controls->paused.load(), 1);
  }
  EXPECT_EQ(::test::threads_named("rewind::encode"), 0);
  s.gate = rewind_track::reason_e::none;

  auto runner = rewind_track::start_rendition(s, 0, plan, fill);
  EXPECT_EQ(filled, 2);
  EXPECT_EQ(runner->controls->paused.load(), 0);
  EXPECT_EQ(runner->controls->min_fps.load(), 10);
  s.key_request[0] = runner->key_event;
  const auto chunk_closed = [&] {
    std::lock_guard lock{s.mutex};
    return !s.ring.chunks[0].empty();
  };
  // A key frame every 30 frames: one second in, the first chunk has closed.
  ASSERT_TRUE(eventually(chunk_closed, 30s)) << "no chunk recorded";
  EXPECT_EQ(::test::threads_named("rewind::encode"), 1);
  EXPECT_EQ(::test::threads_named("rewind::record"), 1);
  {
    std::lock_guard lock{s.mutex};
    const auto& chunk = *s.ring.chunks[0].front();
    ASSERT_FALSE(chunk.frames.empty());
    EXPECT_TRUE(chunk.frames.front().key);
    EXPECT_EQ(chunk.width, 320);
    EXPECT_EQ(chunk.height, 240);
    EXPECT_EQ(s.last_size[0], 320);
    EXPECT_NE(s.epoch_base_us, 0u);
  }
  runner.reset();
  EXPECT_EQ(::test::threads_named("rewind::encode"), 0);
  EXPECT_EQ(::test::threads_named("rewind::record"), 0);
}

TEST_F(rewind_runner, TheSoundThreadPublishesItsConfigurationAndRecordsTheHostsSound) {
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  const pid_t tone = pulse.play_tone(440, 20.0, 0.5);
  const auto stop_tone = util::fail_guard([&] { pulse.stop(tone); });

  rewind_track::service_t s;
  s.settings.seconds = 30;
  s.settings_loaded = true;
  s.viewers.try_emplace("viewer:one");
  auto runner = rewind_track::start_audio(s);
  const auto sound_recorded = [&] {
    std::lock_guard lock{s.mutex};
    return !s.ring.audio.empty() && s.ring.audio.front().entries.size() >= 5;
  };
  ASSERT_TRUE(eventually(sound_recorded, 30s)) << "no sound recorded";
  EXPECT_EQ(::test::threads_named("rewind::audio"), 1);
  // More than a second of the tone, as a viewer would be sent it.
  const auto enough = [&] {
    std::lock_guard lock{s.mutex};
    const auto oldest = s.ring.audio.front().start_us;
    return s.ring.audio_between(oldest, oldest + 2000000).size() >= 60;
  };
  ASSERT_TRUE(eventually(enough, 30s)) << "the sound stopped";
  {
    std::lock_guard lock{s.mutex};
    std::vector<std::vector<std::uint8_t>> packets;
    const auto oldest = s.ring.audio.front().start_us;
    for (auto& [t, bytes, samples] : s.ring.audio_between(oldest, oldest + 2000000)) {
      packets.push_back(std::move(bytes));
    }
    const auto decoded = test::decode_aac(s.audio_config, packets);
    ASSERT_EQ(decoded.error, "");
    // The capture may begin before the tone does.
    EXPECT_NEAR(test::tone_frequency(decoded.left, decoded.left.size() / 2), 440.0, 5.0);
    ASSERT_GE(s.audio_config.size(), 2u);
    EXPECT_EQ(s.audio_config[0], 0x11);
    EXPECT_EQ(s.audio_config[1], 0x90);
    EXPECT_EQ(s.ring.audio.front().entries.front().samples, 1024u);
  }
  runner.reset();
  EXPECT_EQ(::test::threads_named("rewind::audio"), 0);
}

} // namespace
