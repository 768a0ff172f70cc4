// The encode loop and its pacing arithmetic: frame rates of requests, the pacer's cadence,
// repeat intervals and live caps; then whole runs on a software H.264 session fed by the
// test, decoded with FFmpeg.
#include <algorithm>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config/config.h"
#include "video/tests/video_pipeline_test_support.h"
#include "video/video_capture.h"
#include "video/video_encoder.h"
#include "video/video_encoder_avcodec.h"

using namespace std::chrono_literals;
using video::test::eventually;

namespace {

TEST(pipeline_math, FrameRateOfRequests) {
  struct case_t {
    int framerate, x100, num, den;
  } cases[] = {
      {60, 0, 60, 1},          {60, -5, 60, 1},         {60, 5994, 60000, 1001},
      {30, 2997, 30000, 1001}, {24, 2397, 24000, 1001}, {24, 2398, 24000, 1001},
      {144, 14400, 144, 1},    {50, 5000, 50, 1},       {60, 11988, 120000, 1001},
  };
  for (const auto& c : cases) {
    video::config_t r{};
    r.framerate = c.framerate;
    r.framerate_x100 = c.x100;
    const AVRational q = video::framerate_of(r);
    EXPECT_EQ(av_cmp_q(q, AVRational{c.num, c.den}), 0) << c.framerate << "/" << c.x100;
  }
  video::config_t sixty{};
  sixty.framerate = 60;
  EXPECT_TRUE(video::needs_frame_pacing(sixty, {120, 1}));
  EXPECT_FALSE(video::needs_frame_pacing(sixty, {60, 1}));
  EXPECT_FALSE(video::needs_frame_pacing(sixty, {0, 1}));
  sixty.framerate_x100 = 5994;
  EXPECT_TRUE(video::needs_frame_pacing(sixty, {60, 1}));
}

TEST(pipeline_math, PacerHoldsEarlyFramesAndKeepsItsCadence) {
  video::frame_pacer_t pacer{std::chrono::nanoseconds{1'000'000'000LL / 60}};
  EXPECT_EQ(pacer.interval(), 16'666'666ns);
  EXPECT_EQ(pacer.tolerance(), 2'083'333ns);
  const auto t0 = std::chrono::steady_clock::time_point{} + 1s;
  EXPECT_TRUE(pacer.should_encode(t0));
  EXPECT_EQ(*pacer.next_due(), t0 + 16'666'666ns);
  EXPECT_FALSE(pacer.should_encode(t0 + 8'333'333ns)); // a 120 fps frame in between
  EXPECT_EQ(*pacer.next_due(), t0 + 16'666'666ns);
  // Within the tolerance counts as on time, and the cadence does not drift.
  EXPECT_TRUE(pacer.should_encode(t0 + 15'000'000ns));
  EXPECT_EQ(*pacer.next_due(), t0 + 33'333'332ns);
  // More than one interval late: the cadence restarts from now.
  const auto late = t0 + 100ms;
  EXPECT_TRUE(pacer.should_encode(late));
  EXPECT_EQ(*pacer.next_due(), late + 16'666'666ns);

  video::frame_pacer_t off{0ns};
  EXPECT_TRUE(off.should_encode(t0));
  EXPECT_TRUE(off.should_encode(t0));
  EXPECT_FALSE(off.next_due());
}

TEST(pipeline_math, RepeatIntervalsAndCaps) {
  struct repeat_t {
    double min_fps;
    int framerate;
    std::optional<std::chrono::nanoseconds> since;
    std::chrono::nanoseconds expect;
  } repeats[] = {
      {30, 60, std::nullopt, 33'333'333ns},
      {30, 60, 1s, 16'666'666ns}, // picture changing: full rate
      {30, 60, 1'499'999'999ns, 16'666'666ns},
      {30, 60, 1'500'000'000ns, 33'333'333ns}, // still for 1.5 s: back to the minimum
      {0.25, 60, std::nullopt, 1'000'000'000ns},
      {60, 30, 1s, 16'666'666ns},
  };
  for (const auto& r : repeats) {
    EXPECT_EQ(video::repeat_interval(r.min_fps, r.framerate, r.since), r.expect) << r.min_fps;
  }

  EXPECT_EQ(video::capped_framerate(60, 30), 30);
  EXPECT_EQ(video::capped_framerate(60, 0), 60);
  EXPECT_EQ(video::capped_framerate(60, 90), 60);
  EXPECT_EQ(video::effective_bitrate(10000, 0, 0), 10000);
  EXPECT_EQ(video::effective_bitrate(10000, 5000, 0), 5000);
  EXPECT_EQ(video::effective_bitrate(10000, 5000, 2000), 2000);
  EXPECT_EQ(video::effective_bitrate(10000, -1, 20000), 10000);

  struct cap_t {
    int own, budget, expect;
  } caps[] = {{0, 0, 0}, {0, 30, 30}, {-4, -2, 0}, {60, 0, 60}, {60, 30, 30}, {30, 60, 30}};
  for (const auto& c : caps) {
    video::stream_controls_t controls;
    controls.fps_limit = c.own;
    controls.budget_fps_limit = c.budget;
    controls.bitrate_limit = c.own;
    controls.budget_bitrate_limit = c.budget;
    EXPECT_EQ(controls.fps_cap(), c.expect) << c.own << "," << c.budget;
    EXPECT_EQ(controls.bitrate_cap(), c.expect) << c.own << "," << c.budget;
  }
}

TEST(pipeline_math, RateWatchTellsAShortfallOnlyWhenTheEncoderPassedFramesOver) {
  using time_point = video::rate_watch_t::time_point;
  const time_point t0{};
  struct case_t {
    const char* what;
    int frames; // encoded over the 5 s window that follows the 2 s of settling
    int skipped_each;
    double asked;
    std::optional<double> held;
  };
  const case_t cases[] = {
      {"holds all 60", 300, 1, 60, std::nullopt},
      {"57 of 60 is holding it", 285, 1, 60, std::nullopt},
      {"40 of 60 with frames passed over", 200, 1, 60, 40.0},
      {"40 of 60 with nothing passed over: the desktop was still", 200, 0, 60, std::nullopt},
      {"20 of 30", 100, 2, 30, 20.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    video::rate_watch_t watch{t0, c.asked};
    watch.note(t0 + 1s, 50); // settling: not counted
    for (int i = 0; i < c.frames; ++i) {
      watch.note(t0 + 2s + std::chrono::nanoseconds{5'000'000'000LL * i / c.frames},
                 static_cast<std::uint64_t>(c.skipped_each));
    }
    EXPECT_FALSE(watch.shortfall(t0 + 6s)); // the window is not over yet
    const auto held = watch.shortfall(t0 + 7s);
    ASSERT_EQ(held.has_value(), c.held.has_value());
    if (held) {
      EXPECT_NEAR(*held, *c.held, 1e-9);
      EXPECT_EQ(watch.skipped_in_window(), static_cast<std::uint64_t>(c.frames * c.skipped_each));
    }
    // A new window starts where the last one ended.
    EXPECT_FALSE(watch.shortfall(t0 + 7s + 4s));
  }
}

// An encoder that holds each newly captured frame while `hold` is set, as a slow encoder on a
// busy host does; repeats of the last picture pass at once.
struct gate_t {
  std::mutex mutex;
  std::condition_variable cv;
  bool hold = true;
  std::chrono::milliseconds busy{0};         // spent on each newly captured frame once not held
  std::vector<video::steady_time_t> started; // capture times of the frames it began
};
gate_t* gate = nullptr;

class gated_session_t : public video::encode_session_t {
public:
  int convert(platf::img_t&) override { return 0; }
  void request_idr_frame() override {}
  void request_normal_frame() override {}
  void invalidate_ref_frames(std::int64_t, std::int64_t) override {}
  bool set_bitrate(int) override { return false; }
  int encode(std::int64_t frame_nr, video::packet_queue_t& packets, stream::session_t*,
             std::optional<video::steady_time_t> capture_time) override {
    if (capture_time) {
      std::unique_lock lock{gate->mutex};
      gate->started.push_back(*capture_time);
      gate->cv.notify_all();
      gate->cv.wait(lock, [] { return !gate->hold; });
      const auto busy = gate->busy;
      lock.unlock();
      std::this_thread::sleep_for(busy);
    }
    auto packet =
        std::make_unique<video::packet_raw_generic>(std::vector<std::uint8_t>{0}, frame_nr, false);
    packet->capture_time = capture_time;
    packets->raise(std::move(packet));
    return 0;
  }
};

std::unique_ptr<video::encode_session_t>
make_gated_session(platf::display_t*, const video::encoder_t&, const video::config_t&, int, int,
                   std::unique_ptr<platf::avcodec_encode_device_t>) {
  return std::make_unique<gated_session_t>();
}

video::encoder_t gated_family{
    "gated",
    std::make_unique<video::encoder_platform_formats_avcodec>(
        AV_HWDEVICE_TYPE_NONE, AV_HWDEVICE_TYPE_NONE, AV_PIX_FMT_NONE, AV_PIX_FMT_YUV420P,
        AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE, nullptr),
    {},
    {},
    {},
    video::CAPTURE_ON_OWN_THREAD,
    make_gated_session,
};

// Runs encode_run on its own thread against a test-fed image event.
class encode_loop : public ::testing::Test {
protected:
  using images_t = safe::event_t<std::shared_ptr<platf::img_t>>;

  void start(video::config_t config, AVRational capture_rate = {0, 1},
             std::function<bool()> rebuild = {}, const video::encoder_t& family = video::software) {
    config_ = config;
    thread_ = std::thread{[this, config, capture_rate, rebuild, &family] {
      auto device = std::make_unique<platf::avcodec_encode_device_t>();
      device->colorspace = video::colorspace_from_client_config(config, false);
      video::encode_run(frame_nr_, mail_.box, images_, config, display_, std::move(device), reinit_,
                        family, nullptr, mail_.packets, capture_rate, rebuild, bitrate_request_,
                        controls_);
      done_ = true;
    }};
  }

  void finish() {
    mail_.box->event<bool>(mail::shutdown)->raise(true);
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  void TearDown() override { finish(); }

  // Feeds count frames, period apart, stamped now.
  void feed(int count, std::chrono::nanoseconds period) {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      auto img = std::make_shared<video::test::bgra_img_t>(64, 64, ++fed_);
      img->frame_timestamp = std::chrono::steady_clock::now();
      images_->raise(std::move(img));
      next += period;
      std::this_thread::sleep_until(next);
    }
  }

  std::vector<video::packet_t> packets() { return video::test::take_all(mail_.packets); }

  video::test::software_h264_t h264_;
  video::test::log_capture_t log_;
  video::test::consumer_mail_t mail_;
  std::shared_ptr<images_t> images_ = std::make_shared<images_t>();
  std::shared_ptr<video::test::frame_source_t> display_ =
      std::make_shared<video::test::frame_source_t>(64, 64, 60);
  safe::event_t<bool> reinit_;
  std::shared_ptr<std::atomic<int>> bitrate_request_;
  std::shared_ptr<video::stream_controls_t> controls_;
  video::config_t config_{};
  int frame_nr_ = 1;
  int fed_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(encode_loop, EncodesNewFramesAndRepeatsTheLastPictureWhenIdle) {
  start(video::test::small_request(60));
  feed(5, 30ms);
  // Idle: the picture repeats at the minimum rate. Waited for by count, not by time, so a
  // slow machine only takes longer.
  std::vector<video::packet_t> out;
  ASSERT_TRUE(eventually([&] {
    for (auto& p : packets()) {
      out.push_back(std::move(p));
    }
    return out.size() >= 8;
  }));
  finish();
  for (auto& p : packets()) {
    out.push_back(std::move(p));
  }
  EXPECT_TRUE(log_.contains("Minimum FPS target set to ~30fps (33.3333ms)"));

  EXPECT_TRUE(out.front()->is_idr());
  int with_capture_time = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i]->frame_index(), static_cast<std::int64_t>(i + 1));
    with_capture_time += out[i]->capture_time.has_value();
  }
  EXPECT_GE(with_capture_time, 1);
  EXPECT_LE(with_capture_time, 5);
  EXPECT_EQ(frame_nr_, static_cast<int>(out.size()) + 1); // numbering carries over to a rerun
  int frames = 0;
  EXPECT_EQ(video::test::decode_errors(video::test::stream_of(out), ".h264", frames), "");
  EXPECT_EQ(frames, static_cast<int>(out.size()));
}

TEST_F(encode_loop, IdrRequestWithoutANewImageReencodesTheLastPicture) {
  controls_ = std::make_shared<video::stream_controls_t>();
  start(video::test::small_request(60));
  feed(1, 0ms);
  std::this_thread::sleep_for(300ms);
  auto before = packets();
  ASSERT_FALSE(before.empty());
  mail_.box->event<bool>(mail::idr)->raise(true);
  // The next pass of the loop (at most one repeat tick away) encodes an IDR of the
  // current picture, with no capture time because nothing new was captured.
  // On a slow machine repeats queued before the request may come first.
  std::vector<video::packet_t> after;
  auto is_idr = [](const video::packet_t& p) { return p->is_idr(); };
  ASSERT_TRUE(eventually([&] {
    for (auto& p : packets()) {
      after.push_back(std::move(p));
    }
    return std::any_of(after.begin(), after.end(), is_idr);
  }));
  const auto& idr = *std::find_if(after.begin(), after.end(), is_idr);
  EXPECT_FALSE(idr->capture_time);
  EXPECT_EQ(controls_->encoded_size.load(), (64 << 16) | 64);
}

TEST_F(encode_loop, PauseEncodesNothingAndResumesWithAnIdr) {
  controls_ = std::make_shared<video::stream_controls_t>();
  start(video::test::small_request(60));
  feed(3, 20ms);
  ASSERT_TRUE(eventually([&] { return mail_.packets->peek(); }));
  controls_->paused = 1;
  std::this_thread::sleep_for(150ms);
  packets();
  feed(5, 20ms);
  EXPECT_TRUE(packets().empty());
  controls_->paused = 0;
  feed(3, 20ms);
  ASSERT_TRUE(eventually([&] { return mail_.packets->peek(); }));
  auto resumed = packets();
  ASSERT_FALSE(resumed.empty());
  EXPECT_TRUE(resumed.front()->is_idr());
}

TEST_F(encode_loop, PacesAFasterCaptureToTheRequestedRate) {
  // A 120 fps capture for a 60 fps consumer.
  start(video::test::small_request(60), AVRational{120, 1});
  feed(240, 8'333'333ns);
  finish();
  EXPECT_TRUE(log_.contains("Pacing 120 fps capture to 60 fps"));

  std::vector<video::steady_time_t> captured;
  for (auto& p : packets()) {
    if (p->capture_time) {
      captured.push_back(*p->capture_time);
    }
  }
  ASSERT_GE(captured.size(), 2u);
  const double seconds = std::chrono::duration<double>(captured.back() - captured.front()).count();
  const double rate = (captured.size() - 1) / seconds;
  // Generous bounds: the point is that half the frames are dropped, not exact timing.
  EXPECT_GT(rate, 40.0);
  EXPECT_LT(rate, 75.0);
  // Emitted frames keep the interval minus its tolerance apart on average.
  EXPECT_GT(seconds / (captured.size() - 1), 0.0166 - 0.0021 - 0.002);
}

TEST_F(encode_loop, EndsWhenImagesStopOrTheDisplayIsReinitialised) {
  start(video::test::small_request(60));
  feed(2, 20ms);
  ASSERT_TRUE(eventually([&] { return mail_.packets->peek(); }));
  reinit_.raise(true);
  EXPECT_TRUE(eventually([&] { return done_.load(); }));
  thread_.join();

  // A stopped image event ends the next run before anything else.
  reinit_.reset();
  done_ = false;
  images_->stop();
  start(video::test::small_request(60));
  EXPECT_TRUE(eventually([&] { return done_.load(); }));
}

TEST_F(encode_loop, FrameRateCapRebuildsAfterOneSecond) {
  controls_ = std::make_shared<video::stream_controls_t>();
  controls_->fps_limit = 30;
  start(video::test::small_request(60));
  feed(3, 20ms);
  ASSERT_TRUE(eventually([&] { return mail_.packets->peek(); }));
  EXPECT_TRUE(log_.contains("Minimum FPS target set to ~15fps")); // started capped at 30
  controls_->fps_limit = 0;
  EXPECT_TRUE(eventually([&] { return done_.load(); }));
  EXPECT_TRUE(log_.contains("Rebuilding the encoder for 60 fps"));
}

TEST_F(encode_loop, RefusedBitrateChangeRebuildsOnlyWhenLargeAndLate) {
  // This encoder cannot change its bitrate live.
  controls_ = std::make_shared<video::stream_controls_t>();
  auto r = video::test::small_request(60);
  r.bitrate = 1000;
  start(r);
  ASSERT_TRUE(eventually([&] { return mail_.packets->peek(); })); // running at 1000 kbps
  controls_->bitrate_limit = 900;                                 // 10 %: never worth a rebuild
  std::this_thread::sleep_for(5500ms);
  EXPECT_FALSE(done_.load());
  controls_->bitrate_limit = 800; // 20 % after 5 s: rebuild
  EXPECT_TRUE(eventually([&] { return done_.load(); }));
  EXPECT_TRUE(log_.contains("Rebuilding the encoder for 800 kbps"));
  EXPECT_FALSE(log_.contains("Rebuilding the encoder for 900 kbps"));
}

// Pictures captured while the encoder is still on the previous frame do not wait in a queue:
// each replaces the one before, the newest is encoded next, and the ones passed over are
// counted for the stream.
TEST_F(encode_loop, FramesCapturedWhileTheEncoderIsBusyAreSkippedAndCountedNotQueued) {
  gate_t own;
  gate = &own;
  controls_ = std::make_shared<video::stream_controls_t>();
  start(video::test::small_request(60), {0, 1}, {}, gated_family);
  const auto t0 = std::chrono::steady_clock::now();
  auto capture = [&](int n) {
    auto img = std::make_shared<video::test::bgra_img_t>(64, 64, ++fed_);
    img->frame_timestamp = t0 + std::chrono::milliseconds{n};
    images_->raise(std::move(img));
    return t0 + std::chrono::milliseconds{n};
  };
  auto began = [&](video::steady_time_t t) {
    std::lock_guard lock{own.mutex};
    return std::find(own.started.begin(), own.started.end(), t) != own.started.end();
  };
  const auto first = capture(1);
  ASSERT_TRUE(eventually([&] { return began(first); }));
  capture(2);
  capture(3);
  const auto newest = capture(4);
  {
    std::lock_guard lock{own.mutex};
    own.hold = false;
  }
  own.cv.notify_all();
  ASSERT_TRUE(eventually([&] { return began(newest); }));
  finish();
  std::lock_guard lock{own.mutex};
  EXPECT_EQ(own.started, (std::vector<video::steady_time_t>{first, newest}));
  EXPECT_EQ(controls_->skipped_busy.load(), 2u);
  EXPECT_EQ(controls_->dropped_by_encoder.load(), 0u);
  gate = nullptr;
}

// An HEVC encoder that takes 40 ms a frame for a 60 fps stream holds about 25: the loop says
// so, with both rates, and marks the stream as told (a told stream is not told again).
TEST_F(encode_loop, HevcThatCannotHoldTheAskedRateSaysSoWithBothRates) {
  gate_t own;
  own.hold = false;
  own.busy = 40ms;
  gate = &own;
  controls_ = std::make_shared<video::stream_controls_t>();
  auto request = video::test::small_request(60);
  request.video_format = 1;
  start(request, {0, 1}, {}, gated_family);
  std::atomic<bool> capturing{true};
  std::thread capture{[&] {
    auto next = std::chrono::steady_clock::now();
    while (capturing) {
      auto img = std::make_shared<video::test::bgra_img_t>(64, 64, 1);
      img->frame_timestamp = std::chrono::steady_clock::now();
      images_->raise(std::move(img));
      next += 16'666'667ns;
      std::this_thread::sleep_until(next);
    }
  }};
  const std::string line = "HEVC cannot hold the asked rate on this host: it holds ";
  const bool said = eventually([&] { return log_.contains(line); }, 60s);
  capturing = false;
  capture.join();
  finish();
  gate = nullptr;
  ASSERT_TRUE(said);
  EXPECT_TRUE(log_.contains(" fps of the 60 fps asked ("));
  EXPECT_TRUE(log_.contains(" captured frames skipped in 5 s while the encoder was busy"));
  const auto lines = log_.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(line) != std::string::npos; }),
            1);
  EXPECT_TRUE(controls_->rate_short_said.load());
  EXPECT_GT(controls_->skipped_busy.load(), 0u);
}

} // namespace
