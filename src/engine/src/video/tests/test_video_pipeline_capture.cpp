// The shared capture thread, the capture entry, the synchronous mode and encoder probing,
// against capture sources of the test's own that paint numbered frames at the rate the
// display was opened with.
#include <gtest/gtest.h>

#include <TCC/permission_store.h>

#include <thread>

#include "config/config.h"
#include "core/globals.h"
#include "platform/input_types.h"
#include "video/video_capture.h"
#include "video/video_capture_source.h"
#include "video/video_encoder.h"
#include "video/tests/video_pipeline_test_support.h"
#include "video/video_probe.h"
#include "video/video_status.h"

using namespace std::chrono_literals;
using video::test::eventually;

namespace fake {
std::mutex mutex;
std::vector<std::string> names{"display-1", "display-2"};
std::vector<std::pair<std::string, int>> opened; // name, frame rate asked for
bool fail_open = false;
} // namespace fake

namespace platf {
std::shared_ptr<display_t> display(mem_type_e, const std::string& name,
                                   const video::config_t& config) {
  std::lock_guard lg{fake::mutex};
  if (fake::fail_open) {
    return nullptr;
  }
  const AVRational rate = video::framerate_of(config);
  const int fps = rate.num > 0 ? static_cast<int>(av_q2d(rate) + 0.5) : 60;
  fake::opened.emplace_back(name, fps);
  return std::make_shared<video::test::frame_source_t>(64, 64, fps);
}
std::shared_ptr<display_t> window_display(mem_type_e, const window_capture_target_t&,
                                          const video::config_t&) {
  return nullptr;
}
std::vector<std::string> display_names(mem_type_e) {
  std::lock_guard lg{fake::mutex};
  return fake::names;
}
bool needs_encoder_reenumeration() {
  return true;
}
} // namespace platf

namespace {

class pipeline : public ::testing::Test {
protected:
  void SetUp() override {
    if (!mail::man) {
      mail::man = std::make_shared<safe::mail_raw_t>();
    }
    std::lock_guard lg{fake::mutex};
    fake::opened.clear();
    fake::fail_open = false;
    video::chosen_encoder = &video::software;
  }
  void TearDown() override { video::chosen_encoder = nullptr; }

  std::vector<std::pair<std::string, int>> opened() {
    std::lock_guard lg{fake::mutex};
    return fake::opened;
  }

  video::test::software_h264_t h264_;
  video::test::log_capture_t log_;
};

// One consumer on its own thread, as a session's video thread runs capture.
struct consumer_t {
  explicit consumer_t(video::config_t config, video::capture_options_t options = {}) {
    start(config, options);
  }
  void start(video::config_t config, video::capture_options_t options) {
    thread = std::thread{[this, config, options] {
      video::capture(mail.box, config, nullptr, mail.packets, options);
      done = true;
    }};
  }
  ~consumer_t() { stop(); }
  void stop() {
    mail.box->event<bool>(mail::shutdown)->raise(true);
    if (thread.joinable()) {
      thread.join();
    }
  }
  std::vector<video::packet_t> packets() { return video::test::take_all(mail.packets); }

  video::test::consumer_mail_t mail;
  // Held from the start so that what capture raises stays readable after it ends.
  safe::mail_raw_t::event_t<bool> shutdown = mail.box->event<bool>(mail::shutdown);
  safe::mail_raw_t::event_t<input::touch_port_t> touch_port =
      mail.box->event<input::touch_port_t>(mail::touch_port);
  safe::mail_raw_t::event_t<std::unique_ptr<video::hdr_info_raw_t>> hdr =
      mail.box->event<std::unique_ptr<video::hdr_info_raw_t>>(mail::hdr);
  std::atomic<bool> done{false};
  std::thread thread;
};

void expect_clean_h264(std::vector<video::packet_t> packets, std::size_t at_least) {
  ASSERT_GE(packets.size(), at_least);
  EXPECT_TRUE(packets.front()->is_idr());
  int frames = 0;
  EXPECT_EQ(video::test::decode_errors(video::test::stream_of(packets), ".h264", frames), "");
  EXPECT_EQ(frames, static_cast<int>(packets.size()));
}

TEST(pipeline_config, EffectiveConfigTakesTheHighestRateOfAnyConsumer) {
  auto with = [](int fps, int x100, int width) {
    video::capture_ctx_t ctx;
    ctx.config = video::test::small_request(fps, width, 64);
    ctx.config.framerate_x100 = x100;
    return ctx;
  };
  std::vector<video::capture_ctx_t> contexts{with(60, 0, 100), with(120, 0, 200)};
  auto config = video::effective_capture_config(contexts);
  EXPECT_EQ(config.width, 100);
  EXPECT_EQ(config.framerate, 120);

  // On equal rates the earlier consumer wins, exact NTSC rates included.
  contexts = {with(60, 5994, 100), with(60, 0, 200), with(60, 5994, 300)};
  config = video::effective_capture_config(contexts);
  EXPECT_EQ(config.framerate, 60);
  EXPECT_EQ(config.framerate_x100, 0); // 60/1 is above 60000/1001
}

TEST(pipeline_config, FitAndCropPlans) {
  struct fit_t {
    int sw, sh, bw, bh, w, h;
  } fits[] = {
      {1000, 1000, 1280, 720, 720, 720}, {1001, 1001, 1280, 720, 720, 720},
      {3, 3, 1280, 720, 2, 2},           {1920, 1080, 1280, 720, 1280, 720},
      {0, 0, 1281, 721, 1280, 720},      {640, 360, 1920, 1080, 640, 360},
  };
  for (const auto& f : fits) {
    const auto out = video::fit_display_size(f.sw, f.sh, f.bw, f.bh);
    EXPECT_EQ(out.width, f.w) << f.sw << "x" << f.sh;
    EXPECT_EQ(out.height, f.h) << f.sw << "x" << f.sh;
  }

  const platf::crop_rect_t display{100, 50, 1920, 1080};
  // A quarter view of a 1920x1080 display.
  auto plan = video::plan_crop({0.25, 0.25, 0.5, 0.5}, {}, display);
  EXPECT_EQ(plan.kind, video::crop_kind_e::crop);
  EXPECT_EQ(plan.rect, (platf::crop_rect_t{580, 320, 960, 540}));
  EXPECT_EQ(video::plan_crop({}, {}, display).kind, video::crop_kind_e::full);
  // A window partly off the display is cut to its visible part.
  plan = video::plan_crop({}, {true, true, {1800, 1000, 400, 300}}, display);
  EXPECT_EQ(plan.kind, video::crop_kind_e::crop);
  EXPECT_EQ(plan.rect, (platf::crop_rect_t{1800, 1000, 220, 130}));
  // Less than two pixels visible, or a window that cannot be shown: hold.
  EXPECT_EQ(video::plan_crop({}, {true, true, {2019, 100, 400, 300}}, display).kind,
            video::crop_kind_e::hold);
  EXPECT_EQ(video::plan_crop({}, {true, false, {200, 100, 400, 300}}, display).kind,
            video::crop_kind_e::hold);
}

TEST_F(pipeline, TwoConsumersShareOneCaptureThreadAndBothDecode) {
  consumer_t first{video::test::small_request(60)};
  ASSERT_TRUE(eventually([&] { return first.mail.packets->peek(); }));
  consumer_t second{video::test::small_request(120)};
  ASSERT_TRUE(eventually([&] { return second.mail.packets->peek(); }));
  std::this_thread::sleep_for(1s);
  first.stop();
  second.stop();

  // Opened at 60 fps, reopened once at 120 fps for the second consumer.
  const auto opens = opened();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0], (std::pair<std::string, int>{"display-1", 60}));
  EXPECT_EQ(opens[1], (std::pair<std::string, int>{"display-1", 120}));
  EXPECT_TRUE(log_.contains("Capture frame rate changing from 60 to 120 fps"));
  EXPECT_TRUE(log_.contains("Pacing 120 fps capture to 60 fps"));

  expect_clean_h264(first.packets(), 10);
  expect_clean_h264(second.packets(), 10);

  // Each consumer was told where its picture lies and that it is not HDR.
  auto port = first.touch_port->pop(0ms);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->client_width, 64);
  auto hdr = first.hdr->pop(0ms);
  ASSERT_TRUE(hdr);
  EXPECT_FALSE(hdr->enabled);
  const auto captured = video::captured_display();
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->width, 64u);
}

TEST_F(pipeline, TheFasterConsumerLeavingReopensAtTheSlowerRate) {
  consumer_t slow{video::test::small_request(60)};
  ASSERT_TRUE(eventually([&] { return slow.mail.packets->peek(); }));
  {
    consumer_t fast{video::test::small_request(120)};
    ASSERT_TRUE(eventually([&] { return fast.mail.packets->peek(); }));
    // Its first packet may be the placeholder picture from before the reopen; had it left
    // then, the display would rightly be reopened at 60 at once and never at 120.
    ASSERT_TRUE(eventually([&] { return opened().size() == 2; }));
    EXPECT_EQ(opened()[1].second, 120);
  }
  ASSERT_TRUE(eventually([&] { return opened().size() == 3; }));
  EXPECT_EQ(opened()[2].second, 60);
  // The slow consumer goes on after the reopen.
  slow.packets();
  EXPECT_TRUE(eventually([&] { return slow.mail.packets->peek(); }));
}

TEST_F(pipeline, ConsumerEndsWhenNothingCanCaptureOrEncode) {
  {
    std::lock_guard lg{fake::mutex};
    fake::fail_open = true;
  }
  consumer_t no_display{video::test::small_request(60)};
  EXPECT_TRUE(eventually([&] { return no_display.done.load(); }));
  EXPECT_TRUE(no_display.shutdown->peek());

  {
    std::lock_guard lg{fake::mutex};
    fake::fail_open = false;
  }
  // A family that refuses the mode: the session is never made, and rebuilding it at once
  // would only fail again, so the consumer ends instead of retrying in a loop.
  video::software.h264[video::PASSED] = false;
  consumer_t no_session{video::test::small_request(60)};
  EXPECT_TRUE(eventually([&] { return no_session.done.load(); }));
  EXPECT_TRUE(no_session.shutdown->peek());
  video::software.h264[video::PASSED] = true;

  video::chosen_encoder = nullptr;
  consumer_t no_encoder{video::test::small_request(60)};
  EXPECT_TRUE(eventually([&] { return no_encoder.done.load(); }));
}

TEST_F(pipeline, SynchronousModeEncodesEveryFrameForEverySession) {
  const auto flags = video::software.flags;
  auto restore = util::fail_guard([&] { video::software.flags = flags; });
  video::software.flags &= ~video::CAPTURE_ON_OWN_THREAD;

  auto a = std::make_unique<consumer_t>(video::test::small_request(30));
  ASSERT_TRUE(eventually([&] { return a->mail.packets->peek(); }));
  consumer_t b{video::test::small_request(60)};
  ASSERT_TRUE(eventually([&] { return b.mail.packets->peek(); }));
  std::this_thread::sleep_for(500ms);
  a->stop();
  auto a_packets = a->packets();
  a.reset();
  std::this_thread::sleep_for(300ms);
  b.stop();
  auto b_packets = b.packets();
  // No pacing here: the 30 fps session got the display's 30 fps frames, and so did the
  // 60 fps one that joined later, which also outlived the first.
  EXPECT_GE(b_packets.size(), 10u);
  expect_clean_h264(std::move(a_packets), 5);
  expect_clean_h264(std::move(b_packets), 10);
  EXPECT_EQ(opened().size(), 1u);

  // The last session leaving ended the thread: a new one opens a fresh display.
  consumer_t c{video::test::small_request(30)};
  ASSERT_TRUE(eventually([&] { return c.mail.packets->peek(); }));
  c.stop();
  EXPECT_EQ(opened().size(), 2u);
}

TEST_F(pipeline, ProbeChoosesTheSoftwareFamilyOnAPrivateQueue) {
  const auto video_config = config::video;
  auto restore = util::fail_guard([&] { config::video = video_config; });
  config::video.encoder = "software";
  config::video.hevc_mode = 0;
  config::video.av1_mode = 0;
  video::chosen_encoder = nullptr;

  // A live session's frame waiting on the process-wide queue.
  auto live = mail::man->queue<video::packet_t>(mail::video_packets);
  live->raise(
      std::make_unique<video::packet_raw_generic>(std::vector<std::uint8_t>{1, 2, 3}, 7, true));

  ASSERT_EQ(video::probe_encoders(), 0);
  EXPECT_EQ(video::chosen_encoder, &video::software);
  EXPECT_TRUE(log_.contains("Found H.264 encoder: libx264 [software]"));
  EXPECT_TRUE(log_.contains("Trying encoder [software]"));
  EXPECT_TRUE(video::software.h264[video::PASSED]);
  EXPECT_TRUE(video::software.h264[video::YUV444]);
  EXPECT_TRUE(video::last_encoder_probe_supported_yuv444_for_codec[0]);
  // HEVC is not tested for a family that prefers H.264: automatic mode resolves to off.
  EXPECT_EQ(video::active_hevc_mode, 1);
  EXPECT_EQ(video::active_av1_mode, 1);
  EXPECT_EQ(video::capture_readiness(true, video::encoder_available(), true),
            video::capture_readiness_e::ready);

  // The probe's frames went elsewhere, and it took nothing from the live queue.
  auto packet = live->pop(0ms);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->frame_index(), 7);
  EXPECT_FALSE(live->pop(0ms));
}

TEST(pipeline_probe, ReadinessTable) {
  using r = video::capture_readiness_e;
  EXPECT_EQ(video::capture_readiness(false, true, true), r::capture_permission);
  EXPECT_EQ(video::capture_readiness(true, true, false), r::ready);
  EXPECT_EQ(video::capture_readiness(true, false, true), r::no_encoder);
  EXPECT_EQ(video::capture_readiness(true, false, false), r::no_display);
  EXPECT_EQ(video::to_string(r::no_encoder), "no_encoder");
  EXPECT_EQ(video::to_string(static_cast<r>(9)), "ready");
}

TEST(pipeline_probe, WindowCropNeedsAHardwareFamilyAndWindowCapture) {
  auto* const saved = video::chosen_encoder;
  auto restore = util::fail_guard([&] {
    video::chosen_encoder = saved;
    macsim::tcc::reset();
  });
  using state = macsim::tcc::state_e;
  struct case_t {
    const char* name;
    video::encoder_t* family;
    state screen;
    bool supported;
    bool hardware;
  };
  const case_t cases[] = {
      {"no family", nullptr, state::granted, false, false},
      {"software family", &video::software, state::granted, false, false},
      {"hardware family", &video::videotoolbox, state::granted, true, true},
      {"hardware family without screen recording", &video::videotoolbox, state::denied, false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    macsim::tcc::set("screen", c.screen);
    video::chosen_encoder = c.family;
    EXPECT_EQ(video::window_crop_supported(), c.supported);
    EXPECT_EQ(video::hardware_encoder(), c.hardware);
  }
}

} // namespace
