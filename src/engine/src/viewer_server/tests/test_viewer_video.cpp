// The video send thread: which frames pass, as a table of frame runs; and the thread itself
// over frames put in a viewer's queue as its encode's fan-out puts them, sending on an answered
// peer connection's video track or dropping without one, or as media messages on a WebSocket
// session that a loopback browser reads back.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "budget/frame_timing.h"
#include "eventually.h"
#include "net/webrtc_transport_media.h"
#include "testing/log_capture.h"
#include "video/video.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_server/tests/ws_loopback.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_input/viewer_input.h"
#include "viewer_media/viewer_media.h"
#include "viewer_media/viewer_video_pass.h"
#include "viewer_record/viewer_video_timing.h"
#include "viewer_record/viewer_record.h"
#include "viewer/webrtc_viewer_share.h"
#include "viewer/webrtc_viewer_share_crop.h"

namespace {

using namespace std::chrono_literals;
using webrtc_viewer::viewer_t;

std::unique_ptr<video::packet_raw_generic> frame(std::int64_t index, bool idr,
                                                 std::size_t size = 64) {
  std::vector<std::uint8_t> bytes(size, 0x5a);
  const std::uint8_t head[] = {0, 0, 0, 1, static_cast<std::uint8_t>(idr ? 0x65 : 0x41)};
  std::copy(std::begin(head), std::end(head), bytes.begin());
  return std::make_unique<video::packet_raw_generic>(std::move(bytes), index, idr);
}

TEST(ViewerVideoPass, FramesPassFromAKeyFrameOnAndNotWhilePaused) {
  struct step_t {
    std::int64_t index;
    bool idr;
    bool paused;
    bool open;
    bool send;
    bool ask;
    std::optional<std::int64_t> fanout_tag = std::nullopt;
  };
  struct case_t {
    const char* what;
    std::vector<step_t> steps;
  };
  const case_t cases[] = {
      {"waits for the first key frame, asked for once",
       {{0, false, false, true, false, true},
        {1, false, false, true, false, false},
        {2, true, false, true, true, false},
        {3, false, false, true, true, false}}},
      {"a pause drops everything and asks for a key frame once it ends",
       {{0, true, false, true, true, false},
        {1, false, true, true, false, false},
        {2, true, true, true, false, false},
        {3, false, false, true, false, true},
        {4, false, false, true, false, false},
        {5, true, false, true, true, false}}},
      {"the first frame after a pause may be the key frame",
       {{0, true, false, true, true, false},
        {1, false, true, true, false, false},
        {2, true, false, true, true, true}}},
      {"a lost frame asks for a key frame and holds the rest until it comes",
       {{0, true, false, true, true, false},
        {1, false, false, true, true, false},
        {3, false, false, true, false, true},
        {4, false, false, true, false, false},
        {5, true, false, true, true, false}}},
      {"a key frame after a lost one goes at once",
       {{0, true, false, true, true, false}, {2, true, false, true, true, false}}},
      {"frames the fan-out left out on purpose are no loss",
       {{0, true, false, true, true, false}, {4, false, false, true, true, false, 0}}},
      {"a key frame lost on a closed transport is asked for again once it opens",
       {{0, false, false, false, false, false},
        {1, true, false, false, false, false},
        {2, false, false, true, false, true},
        {3, false, false, true, false, false},
        {4, true, false, true, true, false}}},
      {"a transport that closes and opens again waits for a key frame",
       {{0, true, false, true, true, false},
        {1, false, false, false, false, false},
        {2, false, false, true, false, true},
        {3, true, false, true, true, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    webrtc_viewer::video_pass_t pass;
    for (const auto& s : c.steps) {
      SCOPED_TRACE("frame " + std::to_string(s.index));
      auto packet = frame(s.index, s.idr);
      packet->fanout_tag = s.fanout_tag;
      const auto verdict = webrtc_viewer::pass_frame(pass, *packet, s.paused, s.open);
      EXPECT_EQ(verdict.send, s.send);
      EXPECT_EQ(verdict.ask_keyframe, s.ask);
    }
  }
}

TEST(ViewerVideoPass, MediaTimeCountsFromTheEpoch) {
  const auto epoch = std::chrono::steady_clock::time_point{} + 1000s;
  const auto now = epoch + 5s;
  EXPECT_EQ(webrtc_viewer::media_time_us(epoch + 1500us, epoch, now), 1500u);
  EXPECT_EQ(webrtc_viewer::media_time_us(std::nullopt, epoch, now), 5'000'000u);
  EXPECT_EQ(webrtc_viewer::media_time_us(epoch - 1ms, epoch, now), 0u) << "captured before it";
}

std::string offer(const std::string& name) {
  std::ifstream in{std::string{TF_SOURCE_DIR} + "/src/engine/src/viewer_server/tests/offers/" +
                   name};
  return {std::istreambuf_iterator<char>{in}, {}};
}

// A browser's peer connection answered with an H.264 track; open unless closed here.
std::shared_ptr<viewer_rtc::peer_connection_t> answered(bool close) {
  viewer_rtc::warm_up();
  auto made = viewer_rtc::peer_connection_t::create(offer("h264_first.sdp"), {}, {});
  if (!made.pc) {
    ADD_FAILURE() << made.error;
    return nullptr;
  }
  for (const auto& section : made.sections) {
    for (const auto& codec : section.codecs) {
      if (section.kind == "video" && codec.name == "H264") {
        viewer_rtc::video_plan_t plan;
        plan.mid = section.mid;
        plan.payload_type = codec.payload_type;
        plan.fmtp = codec.fmtp;
        plan.bitrate_kbps = 2000;
        EXPECT_TRUE(made.pc->add_video(plan));
        EXPECT_TRUE(made.pc->answer(200ms).sdp);
        if (close) {
          made.pc->close();
        }
        return std::shared_ptr<viewer_rtc::peer_connection_t>{std::move(made.pc)};
      }
    }
  }
  ADD_FAILURE() << "no H.264 in the offer";
  return nullptr;
}

// Restores the process-wide gates a case closed.
struct gates_t {
  ~gates_t() {
    webrtc_viewer::app_gate_open().store(true);
    const auto crop = webrtc_viewer::share_crop_handle();
    std::lock_guard lg{crop->mutex};
    crop->shown = true;
  }
};

// Puts the frames in the viewer's queue, runs its video thread until it has taken them all,
// then stops the queue as teardown does and waits for the thread to end.
void run_thread(const std::shared_ptr<viewer_t>& viewer, std::vector<video::packet_t> frames) {
  const auto packets = viewer->media.mail->queue<video::packet_t>(mail::video_packets);
  for (auto& f : frames) {
    ASSERT_TRUE(packets->raise(std::move(f)));
  }
  std::jthread thread{[viewer] { webrtc_viewer::video_send_loop(viewer); }};
  EXPECT_TRUE(tf::testsupport::eventually([&] { return !packets->peek(); }));
  packets->stop();
  thread.join();
}

// The frame stages of the page's video, matched by RTP time whichever end comes first: the
// video thread's hand-over or the socket's last packet. A frame never sent drops out; the
// summary of a period comes once a second of frames is in.
TEST(ViewerVideoTiming, FramesAreMatchedByTheirRtpTimeInEitherOrder) {
  using clock = std::chrono::steady_clock;
  const clock::time_point t0{};
  const auto timed = [&](std::int64_t index, int capture_ms) {
    auto f = frame(index, false);
    f->capture_time = t0 + std::chrono::milliseconds{capture_ms};
    f->submit_time = *f->capture_time + 1ms;
    f->output_time = *f->capture_time + 4ms;
    return f;
  };
  webrtc_viewer::video_timing_t timing;
  // Handed first, then sent: 2 ms to the peer connection, the first packet 1 ms later, the
  // last 2 ms after that.
  EXPECT_FALSE(timing.handed(100, *timed(0, 0), t0 + 6ms));
  EXPECT_FALSE(timing.sent(100, t0 + 7ms, t0 + 9ms));
  // Handed and never sent: the next frame's packets pass it by.
  EXPECT_FALSE(timing.handed(200, *timed(1, 16), t0 + 22ms));
  // Sent before its hand-over is told.
  EXPECT_FALSE(timing.sent(300, t0 + 39ms, t0 + 41ms));
  EXPECT_FALSE(timing.handed(300, *timed(2, 32), t0 + 38ms));
  // A second after the first packet of the first frame counted, the period is complete.
  EXPECT_FALSE(timing.handed(400, *timed(3, 995), t0 + 1001ms));
  const auto line = timing.sent(400, t0 + 1002ms, t0 + 1008ms);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "frame timing of 3 frames: capture to encode 1.00 / 1.00 ms, encode 3.00 / "
                   "3.00 ms, packetize 3.00 / 3.00 ms (to the peer connection 2.00 / 2.00 ms), "
                   "send 3.33 / 6.00 ms (average / most)");
  // The next period starts empty.
  EXPECT_FALSE(timing.handed(500, *timed(4, 1011), t0 + 1017ms));
  EXPECT_FALSE(timing.sent(500, t0 + 1018ms, t0 + 1019ms));
}


TEST(ViewerVideoThread, SendsWhatPassesAndCountsItsBytes) {
  const auto open = answered(false);
  const auto closed = answered(true);
  ASSERT_TRUE(open && closed);
  enum class hold_e { none, app_gate, share };
  struct sent_t {
    std::int64_t index;
    bool idr;
    bool sent;
  };
  struct case_t {
    const char* what;
    std::shared_ptr<viewer_rtc::peer_connection_t> pc;
    hold_e hold;
    std::vector<sent_t> frames;
    bool asks_keyframe;
  };
  const case_t cases[] = {
      {"no peer connection", nullptr, hold_e::none, {{0, true, false}, {1, false, false}}, false},
      {"a closed peer connection",
       closed,
       hold_e::none,
       {{0, true, false}, {1, false, false}},
       false},
      {"the app gate closed",
       open,
       hold_e::app_gate,
       {{0, true, false}, {1, false, false}, {2, true, false}},
       false},
      {"the shared window hidden",
       open,
       hold_e::share,
       {{0, true, false}, {1, false, false}, {2, true, false}},
       false},
      {"from the first key frame on, asked for at the first frame",
       open,
       hold_e::none,
       {{0, false, false}, {1, false, false}, {2, true, true}, {3, false, true}},
       true},
      {"a lost frame",
       open,
       hold_e::none,
       {{0, true, true},
        {1, false, true},
        {3, false, false},
        {4, false, false},
        {5, true, true},
        {6, false, true}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gates_t restore;
    if (c.hold == hold_e::app_gate) {
      webrtc_viewer::app_gate_open().store(false);
    } else if (c.hold == hold_e::share) {
      const auto crop = webrtc_viewer::share_crop_handle();
      std::lock_guard lg{crop->mutex};
      crop->shown = false;
    }
    auto viewer = std::make_shared<viewer_t>();
    viewer->guest.address = "198.51.100.70";
    viewer->media.pc = c.pc;
    viewer->media.media_epoch = std::chrono::steady_clock::now();
    // Sizes one power of two each, so that the byte count tells which frames went.
    std::vector<video::packet_t> frames;
    std::uint64_t expected = 0;
    std::size_t size = 64;
    for (const auto& f : c.frames) {
      frames.push_back(frame(f.index, f.idr, size));
      expected += f.sent ? size : 0;
      size *= 2;
    }
    run_thread(viewer, std::move(frames));
    EXPECT_EQ(viewer->media.video_bytes.load(), expected);
    EXPECT_EQ(viewer->media.idr_event->peek(), c.asks_keyframe);
  }
}

// The page times a frame it shows from the clock pong's anchor and the frame's RTP time: the
// host time it gets must be the frame's capture, to the RTP clock's tick, whatever the track's
// random origin and wherever the RTP time wrapped.
TEST(ViewerVideoThread, AFramesRtpTimeFromTheClockAnchorIsItsCapture) {
  auto viewer = std::make_shared<viewer_t>();
  viewer->guest.address = "198.51.100.71";
  EXPECT_EQ(webrtc_viewer::clock_anchor_us(*viewer), 0) << "before the media starts";
  viewer->media.media_epoch = std::chrono::steady_clock::now() - 10s;
  const auto epoch_us = static_cast<std::int64_t>(frame_timing::host_us(viewer->media.media_epoch));
  EXPECT_EQ(webrtc_viewer::clock_anchor_us(*viewer), epoch_us) << "no track: the media clock itself";

  viewer->media.pc = answered(false);
  ASSERT_TRUE(viewer->media.pc);
  // The first frame's stamp fixes the track's origin: an anchor told before it would be off by
  // the time the pipeline ran before the media started.
  EXPECT_EQ(webrtc_viewer::clock_anchor_us(*viewer), 0) << "a track that has sent no frame yet";
  const std::chrono::microseconds after_epoch[] = {2'500'000us, 2'516'667us, 3'700'011us};
  std::vector<video::packet_t> frames;
  for (std::size_t i = 0; i < std::size(after_epoch); ++i) {
    auto f = frame(static_cast<std::int64_t>(i), i == 0);
    f->capture_time = viewer->media.media_epoch + after_epoch[i];
    frames.push_back(std::move(f));
  }
  run_thread(viewer, std::move(frames));
  ASSERT_GT(viewer->media.video_bytes.load(), 0u);
  const auto anchor = webrtc_viewer::clock_anchor_us(*viewer);
  for (const auto& after : after_epoch) {
    const auto rtp =
        viewer->media.pc->video_rtp_timestamp(static_cast<std::uint64_t>(after.count()));
    ASSERT_TRUE(rtp);
    const auto captured = epoch_us + after.count();
    // The page's sum: the wrap nearest to the capture, then 1000 / 90 microseconds a tick.
    const long double ticks_since = static_cast<long double>(captured - anchor) * 90 / 1000;
    const auto wraps = std::llround((ticks_since - *rtp) / 4294967296.0L);
    const long double from_rtp =
        anchor + (static_cast<long double>(*rtp) + wraps * 4294967296.0L) * 1000 / 90;
    EXPECT_NEAR(static_cast<double>(from_rtp - captured), 0.0, 23.0)
        << after.count() << " us after the epoch";
  }
}

TEST(ViewerVideoThread, AKeyFrameGoesWithItsParameterSetsRewrittenInOrder) {
  const auto pc = answered(false);
  ASSERT_TRUE(pc);
  // Each rewrite applies to what the one before made, and to the first occurrence only; a
  // rewrite in the wrong order, of every occurrence or of a frame that is not a key frame
  // gives another size.
  static const std::string old_set = "\x67"
                                     "AAA";
  static const std::string longer_set = "\x67"
                                        "AAAAAAAA";
  static const std::string shorter_set = "\x67"
                                         "B";
  auto rewrites = std::make_shared<video::packet_raw_t::replace_list_t>();
  rewrites->push_back({old_set, longer_set});
  rewrites->push_back({longer_set, shorter_set});
  rewrites->push_back({"\x67"
                       "ZZZ",
                       "\x67"
                       "ZZZZZZZZZZZZ"}); // in no frame
  std::vector<std::uint8_t> bytes = {0, 0, 0, 1};
  bytes.insert(bytes.end(), old_set.begin(), old_set.end());
  const std::uint8_t slice[] = {0, 0, 0, 1, 0x65, 'A', 'A', 'A', 0x67, 'A', 'A', 'A', 0x11};
  bytes.insert(bytes.end(), std::begin(slice), std::end(slice));

  struct case_t {
    const char* what;
    bool idr;
    std::size_t sent;
  };
  const case_t cases[] = {
      {"key frame", true, bytes.size() - old_set.size() + shorter_set.size()},
      {"not a key frame", false, bytes.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto viewer = std::make_shared<viewer_t>();
    viewer->guest.address = "198.51.100.71";
    viewer->media.pc = pc;
    viewer->media.media_epoch = std::chrono::steady_clock::now();
    std::vector<video::packet_t> frames;
    frames.push_back(frame(0, true, 64)); // the stream's start
    auto packet = std::make_unique<video::packet_raw_generic>(bytes, 1, c.idr);
    packet->rewrites = rewrites;
    frames.push_back(std::move(packet));
    run_thread(viewer, std::move(frames));
    EXPECT_EQ(viewer->media.video_bytes.load(), 64 + c.sent);
  }
}

// Annex B units, each after a four-byte start code.
std::string annexb(const std::vector<std::string>& units) {
  std::string out;
  for (const auto& unit : units) {
    out += std::string("\0\0\0\1", 4) + unit;
  }
  return out;
}

video::packet_t access_unit(std::int64_t index, bool idr, const std::string& bytes) {
  return std::make_unique<video::packet_raw_generic>(
      std::vector<std::uint8_t>(bytes.begin(), bytes.end()), index, idr);
}

// The unit after its 32-bit length, as a browser decoder takes H.264.
std::string length_prefixed(const std::string& unit) {
  const auto n = static_cast<std::uint32_t>(unit.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16 & 0xff),
                  static_cast<char>(n >> 8 & 0xff), static_cast<char>(n & 0xff)};
  return out + unit;
}

// Runs the viewer's video thread over the frames one at a time, each after the browser has
// read the messages of the one before (so many for each frame), as a stream paced by its
// encoder arrives: a burst would meet the session's own limit on waiting video.
void run_paced(const std::shared_ptr<viewer_t>& viewer, viewer_test::ws_loopback_t& browser,
               std::vector<std::pair<video::packet_t, std::size_t>> frames) {
  const auto packets = viewer->media.mail->queue<video::packet_t>(mail::video_packets);
  std::jthread thread{[viewer] { webrtc_viewer::video_send_loop(viewer); }};
  std::size_t expected = 0;
  for (auto& [f, messages] : frames) {
    ASSERT_TRUE(packets->raise(std::move(f)));
    expected += messages;
    EXPECT_EQ(browser.media(expected).size(), expected);
  }
  packets->stop();
  thread.join();
}

std::shared_ptr<viewer_t> session_viewer(const viewer_test::ws_loopback_t& browser,
                                         webrtc_viewer::codec_e codec) {
  auto viewer = std::make_shared<viewer_t>();
  viewer->guest.address = "198.51.100.72";
  viewer->supervision.ws = browser.session();
  viewer->media.codec = codec;
  viewer->media.media_epoch = std::chrono::steady_clock::now();
  return viewer;
}

TEST(ViewerVideoThread, AnH264SessionViewerGetsAConfigurationBeforeEachKeyFrameWithItsSets) {
  namespace wt = webrtc_transport;
  viewer_test::ws_loopback_t browser;
  ASSERT_TRUE(browser.start());
  auto viewer = session_viewer(browser, webrtc_viewer::codec_e::h264);
  const std::string aud = "\x09\xf0";
  const std::string sps = "\x67\x42\xc0\x1f\xda\x01\x40\x16\xe8";
  const std::string pps = "\x68\xce\x3c\x80";
  const std::string idr = "\x65\x88\x84\x00\x33";
  const std::string slice = "\x41\x9a\x02\x04";
  // A frame with a capture time is stamped with it.
  const auto captured = std::chrono::steady_clock::now() + 5ms;
  auto marked = access_unit(1, false, annexb({aud, slice}));
  marked->capture_time = captured;
  std::vector<std::pair<video::packet_t, std::size_t>> frames;
  frames.emplace_back(access_unit(0, true, annexb({aud, sps, pps, idr})), 2);
  frames.emplace_back(std::move(marked), 1);
  // A key frame without its sets gives the browser nothing to configure from.
  frames.emplace_back(access_unit(2, true, annexb({idr})), 1);
  run_paced(viewer, browser, std::move(frames));

  const auto got = browser.media(4);
  ASSERT_EQ(got.size(), 4U);
  EXPECT_EQ(got[0].type, static_cast<std::uint8_t>(wt::message_e::video_config));
  EXPECT_TRUE(got[0].key);
  EXPECT_EQ(got[0].payload,
            wt::video_config_payload("avc1.42c01f", wt::avcc_description(sps, pps)));
  const struct {
    std::string payload;
    bool key;
  } expected[] = {
      {length_prefixed(idr), true}, {length_prefixed(slice), false}, {length_prefixed(idr), true}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& message = got[i + 1];
    EXPECT_EQ(message.type, static_cast<std::uint8_t>(wt::message_e::video_frame));
    EXPECT_EQ(message.key, expected[i].key);
    EXPECT_EQ(message.payload, expected[i].payload) << "sets and delimiters taken out";
    EXPECT_FALSE(message.input_seq) << "no input context, no marker";
  }
  EXPECT_EQ(got[1].time_us, got[0].time_us) << "the configuration carries its frame's time";
  EXPECT_EQ(got[2].time_us,
            webrtc_viewer::media_time_us(captured, viewer->media.media_epoch, captured));
  EXPECT_EQ(viewer->media.video_bytes.load(),
            length_prefixed(idr).size() * 2 + length_prefixed(slice).size());
}

TEST(ViewerVideoThread, AHevcKeyFrameWithoutACodecStringReusesTheLastOneAndWarns) {
  namespace wt = webrtc_transport;
  viewer_test::ws_loopback_t browser;
  ASSERT_TRUE(browser.start());
  auto viewer = session_viewer(browser, webrtc_viewer::codec_e::hevc);
  const std::string main_sps = std::string{"\x42\x01\x01\x01\x60\0\0\0\x90\0\0\0\0\0", 14} +
                               "\x5d";
  const std::string idr = "\x26\x01\xaf\x00";
  const std::string trail = "\x02\x01\xd0";
  std::vector<std::pair<video::packet_t, std::size_t>> frames;
  frames.emplace_back(access_unit(0, true, annexb({idr})), 2);           // nothing seen yet
  frames.emplace_back(access_unit(1, true, annexb({main_sps, idr})), 2); // its own string
  frames.emplace_back(access_unit(2, false, annexb({trail})), 1);
  frames.emplace_back(access_unit(3, true, annexb({idr})), 2); // the last one again

  test::log_capture_t logs;
  run_paced(viewer, browser, std::move(frames));
  const auto got = browser.media(7);
  logs.stop();
  const std::string warning =
      "Viewer 198.51.100.72: no codec string in a HEVC keyframe; reusing the last one";
  EXPECT_EQ(logs.count_exact(::warning.severity, warning), 2);
  const struct {
    wt::message_e type;
    bool key;
    std::string payload;
  } expected[] = {
      {wt::message_e::video_config, true, wt::video_config_payload("hev1.1.6.L120.90", "")},
      {wt::message_e::video_frame, true, annexb({idr})},
      {wt::message_e::video_config, true, wt::video_config_payload("hev1.1.6.L93.90", "")},
      {wt::message_e::video_frame, true, annexb({main_sps, idr})},
      {wt::message_e::video_frame, false, annexb({trail})},
      {wt::message_e::video_config, true, wt::video_config_payload("hev1.1.6.L93.90", "")},
      {wt::message_e::video_frame, true, annexb({idr})},
  };
  ASSERT_EQ(got.size(), std::size(expected));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].type, static_cast<std::uint8_t>(expected[i].type));
    EXPECT_EQ(got[i].key, expected[i].key);
    EXPECT_EQ(got[i].payload, expected[i].payload);
  }
}

TEST(ViewerVideoThread, AnAv1KeyFrameWithoutASequenceHeaderGetsTheDefaultString) {
  namespace wt = webrtc_transport;
  viewer_test::ws_loopback_t browser;
  ASSERT_TRUE(browser.start());
  auto viewer = session_viewer(browser, webrtc_viewer::codec_e::av1);
  const std::string temporal_delimiter{"\x12\x00", 2};
  std::vector<video::packet_t> frames;
  frames.push_back(access_unit(0, true, temporal_delimiter));
  test::log_capture_t logs;
  run_thread(viewer, std::move(frames));
  const auto got = browser.media(2);
  logs.stop();
  EXPECT_EQ(logs.count_exact(::warning.severity, "Viewer 198.51.100.72: no codec string in a AV1 "
                                                 "keyframe; reusing the last one"),
            1);
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].payload, wt::video_config_payload("av01.0.08M.08", ""));
  EXPECT_EQ(got[1].payload, temporal_delimiter);
  EXPECT_EQ(viewer->media.video_bytes.load(), temporal_delimiter.size());
}

TEST(ViewerVideoThread, ASessionNotOpenOrClosedTakesNoFrame) {
  for (const bool ever_open : {false, true}) {
    SCOPED_TRACE(ever_open ? "closed" : "not open yet");
    viewer_test::ws_loopback_t browser;
    if (ever_open) {
      ASSERT_TRUE(browser.start());
      browser.hang_up();
      ASSERT_TRUE(tf::testsupport::eventually([&] { return browser.session()->is_closed(); }));
    }
    auto viewer = session_viewer(browser, webrtc_viewer::codec_e::h264);
    std::vector<video::packet_t> frames;
    frames.push_back(frame(0, true));
    frames.push_back(frame(1, false));
    run_thread(viewer, std::move(frames));
    EXPECT_EQ(viewer->media.video_bytes.load(), 0U);
    if (!ever_open) {
      // What the thread would have posted would now follow the reply.
      ASSERT_TRUE(browser.start());
      EXPECT_FALSE(browser.wait_for([](const auto& f) { return !f.empty(); }, 100ms));
    }
  }
}

} // namespace
