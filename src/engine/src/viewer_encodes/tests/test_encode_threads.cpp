// A shared encode with the capture and the encoder as they run for browser viewers: the
// built-in display through the VideoToolbox family, its two threads, three members whose
// streams are written to files and decoded with libavcodec, key-frame requests merged by the
// hold, a pause, the two ends of an encode, and a thread that cannot start.

#include <QuartzDisplayServices/macsim_display_backend.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/globals.h"
#include "core/utility.h"
#include "display/display_device.h"
#include "eventually.h"
#include "platform/common.h"
#include "testing/log_capture.h"
#include "video/video_encoder.h"
#include "video/video_probe.h"
#include "viewer_encodes/tests/thread_start_fault.h"
#include "viewer_encodes/webrtc_encodes.h"
#include "testing/thread_names.h"

namespace {

using namespace std::chrono_literals;
using tf::testsupport::eventually;

// libavcodec's verdict on an H.264 file: split by its parser, decoded with every error
// check on.
struct decoded_t {
  int frames = 0;
  std::string error;
};

decoded_t decode_file(const std::string& path) {
  decoded_t out;
  std::ifstream in{path, std::ios::binary};
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>{in}, {}};
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto release = util::fail_guard([&] {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    av_parser_close(parser);
    avcodec_free_context(&ctx);
  });
  if (!ctx || !parser || !pkt || !frame) {
    out.error = "no H.264 decoder";
    return out;
  }
  ctx->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    out.error = "decoder did not open";
    return out;
  }
  auto drain = [&] {
    int status;
    while ((status = avcodec_receive_frame(ctx, frame)) == 0) {
      ++out.frames;
      av_frame_unref(frame);
    }
    if (status != AVERROR(EAGAIN) && status != AVERROR_EOF && out.error.empty()) {
      out.error = "decoder error " + std::to_string(status);
    }
  };
  auto send = [&](AVPacket* p) {
    if (avcodec_send_packet(ctx, p) < 0 && out.error.empty()) {
      out.error = "packet refused after frame " + std::to_string(out.frames);
    }
    drain();
  };
  const std::uint8_t* data = bytes.data();
  int left = static_cast<int>(bytes.size());
  while (left > 0 && out.error.empty()) {
    std::uint8_t* unit = nullptr;
    int unit_size = 0;
    const int used = av_parser_parse2(parser, ctx, &unit, &unit_size, data, left, AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, 0);
    data += used;
    left -= used;
    if (unit_size > 0) {
      pkt->data = unit;
      pkt->size = unit_size;
      send(pkt);
    }
  }
  std::uint8_t* unit = nullptr;
  int unit_size = 0;
  av_parser_parse2(parser, ctx, &unit, &unit_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (unit_size > 0) {
    pkt->data = unit;
    pkt->size = unit_size;
    send(pkt);
  }
  send(nullptr);
  return out;
}

// A browser viewer's side of one member, as its video thread takes packets: nothing before
// the first key frame; after a gap it asks for a key frame and skips to it.
struct browser_t {
  explicit browser_t(std::string id) : id{std::move(id)} {}

  webrtc_encodes::member_t member() const { return {id, mail, packets, controls, nullptr, {}}; }

  // Takes what is queued; the number of packets taken so far.
  std::size_t collect() {
    while (auto p = packets->pop(0ms)) {
      ++received;
      const bool gap = webrtc_encodes::frame_gap(last, *p);
      last = p->frame_index();
      previous_indices.push_back(p->fanout_tag.value_or(-2));
      if (p->is_idr()) {
        ++key_frames;
      }
      if (ask_every_frame) {
        asks_keyframe->raise(true);
      }
      if (gap) {
        ++gaps;
        asks_keyframe->raise(true);
        waiting = true;
      }
      if (waiting && !p->is_idr()) {
        ++skipped;
        continue;
      }
      waiting = false;
      // Only the encoder's own packets carry its output time.
      if (p->output_time) {
        own_indices.push_back(p->frame_index());
      }
      written.push_back(std::move(p));
    }
    return received;
  }

  std::string write(const std::filesystem::path& dir) {
    const auto path = dir / (id + ".h264");
    std::ofstream out{path, std::ios::binary};
    for (auto& p : written) {
      out.write(reinterpret_cast<const char*>(p->data()),
                static_cast<std::streamsize>(p->data_size()));
    }
    return path.string();
  }

  std::string id;
  std::shared_ptr<safe::mail_raw_t> mail = std::make_shared<safe::mail_raw_t>();
  // Roomy, so that the test's polling never loses a packet.
  video::packet_queue_t packets =
      std::make_shared<safe::post_t<safe::queue_t<video::packet_t>>>(mail, 100000);
  std::shared_ptr<video::stream_controls_t> controls = std::make_shared<video::stream_controls_t>();
  safe::mail_raw_t::event_t<bool> asks_keyframe = mail->event<bool>(mail::idr);
  safe::mail_raw_t::event_t<bool> shutdown = mail->event<bool>(mail::shutdown);

  std::optional<std::int64_t> last;
  bool waiting = true; // until the first key frame
  bool ask_every_frame = false;
  std::size_t received = 0;
  int key_frames = 0;
  int gaps = 0;
  int skipped = 0;
  std::vector<std::int64_t> own_indices;
  std::vector<std::int64_t> previous_indices;
  std::vector<video::packet_t> written;
};

video::config_t request(int width, int height) {
  video::config_t r{};
  r.width = width;
  r.height = height;
  r.framerate = 30;
  r.bitrate = 2000;
  r.slices_per_frame = 1;
  r.encoder_csc_mode = 2;
  r.video_format = 0;
  r.reserved_flag = 1;
  return r;
}

std::shared_ptr<std::atomic<std::uint32_t>> box(int width, int height) {
  return std::make_shared<std::atomic<std::uint32_t>>(static_cast<std::uint32_t>(width) << 16 |
                                                      static_cast<std::uint32_t>(height));
}

class shared_encode : public ::testing::Test {
protected:
  void SetUp() override {
    if (!mail::man) {
      mail::man = std::make_shared<safe::mail_raw_t>();
    }
    platform_ = platf::init();
    ASSERT_TRUE(platform_);
  }
  void TearDown() override {
    webrtc_encodes::test::disarm_thread_start_failure();
    if (HasFailure()) {
      log_.print_ends(std::cerr);
    }
    video::chosen_encoder = nullptr;
    config::video = video_config_;
    macsim::display::setBackend(nullptr);
  }

  // Chooses the VideoToolbox family by probing, as the engine does at start.
  void choose_videotoolbox() {
    config::video.encoder = "videotoolbox";
    video::chosen_encoder = nullptr;
    ASSERT_EQ(video::probe_encoders(), 0);
    ASSERT_EQ(video::chosen_encoder, &video::videotoolbox) << "the probe chose another family";
  }

  config::video_t video_config_ = config::video;
  ::test::log_capture_t log_;
  std::unique_ptr<platf::deinit_t> platform_;
};

TEST_F(shared_encode, ThreeMembersOfTheBuiltInDisplayEachDecodeFromAKeyFrame) {
  ::unsetenv("DISPLAY");
  macsim::display::setBackend(nullptr);
  choose_videotoolbox();
  constexpr int width = 640;
  constexpr int height = 360;
  video::capture_options_t options;
  options.fit = true;
  browser_t first{"first"}, second{"second"}, third{"third"};
  auto encode = std::make_unique<webrtc_encodes::encode_t>("tier:360:0", request(width, height),
                                                           options, box(width, height));
  // Joined at once, as the viewer server joins the viewer it made the encode for: the
  // encoder's first packet, its first key frame, comes only after it opened the capture, so
  // a wait before the join would let a loaded machine encode frames nobody takes.
  encode->add(first.member());
  EXPECT_EQ(encode->name(), "tier:360:0");
  EXPECT_EQ(encode->bitrate()->load(), 2000);
  EXPECT_EQ(encode->controls()->min_fps.load(), 5);
  EXPECT_TRUE(eventually([] { return ::test::threads_named("webrtc::fanout") == 1; }));
  EXPECT_TRUE(eventually([] { return ::test::threads_named("webrtc::encode") == 1; }));

  ASSERT_TRUE(eventually([&] { return first.collect() >= 10; }, 60s)) << "no frames encoded";
  ASSERT_FALSE(first.written.empty());
  EXPECT_EQ(first.skipped, 0) << "the first member starts with the capture's first key frame";

  // Later members ask for a key frame and start there.
  encode->add(second.member());
  encode->add(third.member());
  EXPECT_EQ(encode->size(), 3U);
  const auto collect_all = [&] {
    first.collect();
    second.collect();
    third.collect();
  };
  ASSERT_TRUE(eventually(
      [&] {
        collect_all();
        return second.written.size() >= 10 && third.written.size() >= 10;
      },
      60s))
      << "the later members got no key frame";

  // A paused member gets nothing; its first packet afterwards shows the gap.
  second.controls->paused = 1;
  // Packets routed before the pause took hold may still be queued.
  collect_all();
  const auto second_before = second.received;
  const auto first_mark = first.received;
  ASSERT_TRUE(eventually(
      [&] {
        collect_all();
        return first.received >= first_mark + 10;
      },
      60s));
  EXPECT_EQ(second.received, second_before) << "packets reached a paused member";
  second.controls->paused = 0;
  ASSERT_TRUE(eventually(
      [&] {
        collect_all();
        return second.received > second_before;
      },
      60s));
  EXPECT_EQ(second.previous_indices[second_before], -1);
  ASSERT_TRUE(eventually(
      [&] {
        collect_all();
        return !second.waiting && second.written.size() >= 15;
      },
      60s))
      << "no key frame after the pause";
  EXPECT_GE(second.gaps, 1);

  // Every member asks for a key frame on every frame it gets: the hold lets one through at
  // most every 450 ms, so the encoder makes a handful, not one per frame.
  const int keys_before = first.key_frames;
  const auto storm_start = std::chrono::steady_clock::now();
  const auto storm_mark = first.received;
  for (auto* v : {&first, &second, &third}) {
    v->ask_every_frame = true;
  }
  ASSERT_TRUE(eventually(
      [&] {
        collect_all();
        return first.received >= storm_mark + 45;
      },
      120s));
  for (auto* v : {&first, &second, &third}) {
    v->ask_every_frame = false;
  }
  // What was passed in the storm comes out within a few frames.
  const auto settle_mark = first.received;
  ASSERT_TRUE(eventually(
      [&] {
        collect_all();
        return first.received >= settle_mark + 10;
      },
      60s));
  const auto storm = std::chrono::steady_clock::now() - storm_start;
  const int storm_keys = first.key_frames - keys_before;
  const auto allowed = static_cast<int>(storm / webrtc_encodes::keyframe_hold) + 2;
  std::cout << "key frames for " << first.received - storm_mark << " frames of requests over "
            << std::chrono::duration_cast<std::chrono::milliseconds>(storm).count()
            << " ms: " << storm_keys << "\n";
  EXPECT_GE(storm_keys, 1);
  EXPECT_LE(storm_keys, allowed);
  EXPECT_LT(storm_keys, static_cast<int>(first.received - storm_mark));

  encode.reset();
  collect_all();
  EXPECT_EQ(::test::threads_named("webrtc::fanout"), 0);
  EXPECT_EQ(::test::threads_named("webrtc::encode"), 0);
  // The viewer server destroyed it: the viewers are moved, not ended.
  for (auto* v : {&first, &second, &third}) {
    EXPECT_FALSE(v->shutdown->peek()) << v->id;
  }

  // Once all three are in, the last member in order gets the encoder's own packets and the
  // others copies; alone, the first had the encoder's own.
  ASSERT_FALSE(third.written.empty());
  const auto all_in = third.written.front()->frame_index();
  EXPECT_FALSE(first.own_indices.empty());
  for (auto* v : {&first, &second}) {
    EXPECT_TRUE(std::all_of(v->own_indices.begin(), v->own_indices.end(),
                            [&](std::int64_t index) { return index < all_in; }))
        << v->id << " got an encoder's packet after the third joined";
  }
  EXPECT_EQ(third.own_indices.size(), third.written.size());

  const auto dir =
      std::filesystem::temp_directory_path() / ("tf-shared-encode-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto remove_dir = util::fail_guard([&] { std::filesystem::remove_all(dir); });
  for (auto* v : {&first, &second, &third}) {
    SCOPED_TRACE(v->id);
    ASSERT_FALSE(v->written.empty());
    EXPECT_TRUE(v->written.front()->is_idr());
    const auto result = decode_file(v->write(dir));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.frames, static_cast<int>(v->written.size()));
  }
}

TEST_F(shared_encode, EncodeWhoseCaptureEndedEndsEveryMember) {
  // The capture finds no working encoder and ends at once; the fan-out learns it at its
  // next look, a quarter of a second on, when the members are in.
  video::chosen_encoder = nullptr;
  browser_t a{"a"}, b{"b"}, c{"c"};
  webrtc_encodes::encode_t encode{"tier:540:0", request(640, 480), {}, box(640, 480)};
  for (auto* v : {&a, &b, &c}) {
    encode.add(v->member());
  }
  for (auto* v : {&a, &b, &c}) {
    EXPECT_TRUE(eventually([&] { return v->shutdown->peek(); })) << v->id;
  }
  EXPECT_TRUE(eventually([] { return ::test::threads_named("webrtc::fanout") == 0; }));
  EXPECT_TRUE(eventually([] { return ::test::threads_named("webrtc::encode") == 0; }));
  EXPECT_EQ(encode.size(), 3U) << "removing members is the viewer server's job";
  EXPECT_GE(log_.count("No working encoder, ending the video capture"), 1);
}

TEST_F(shared_encode, ThreadThatCannotStartFailsTheConstructionCleanly) {
  // No encoder: should a capture run at all, it ends at once.
  video::chosen_encoder = nullptr;
  struct case_t {
    const char* what;
    int passing;
  };
  const case_t cases[] = {
      {"the fan-out thread", 0},
      {"the encode thread, after the fan-out started", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::system_error> caught;
    webrtc_encodes::test::fail_thread_start_after(c.passing);
    try {
      webrtc_encodes::encode_t encode{"tier:720:0", request(64, 64), {}, box(64, 64)};
    } catch (const std::system_error& e) {
      caught = e;
    }
    webrtc_encodes::test::disarm_thread_start_failure();
    ASSERT_TRUE(caught) << "the construction did not fail";
    EXPECT_EQ(caught->code(), std::errc::resource_unavailable_try_again);
    EXPECT_NE(std::string{caught->what()}.find("thread constructor failed"), std::string::npos)
        << caught->what();
    EXPECT_EQ(::test::threads_named("webrtc::fanout"), 0);
    EXPECT_EQ(::test::threads_named("webrtc::encode"), 0);
  }
  // Thread starts work again.
  EXPECT_NO_THROW((webrtc_encodes::encode_t{"tier:720:0", request(64, 64), {}, box(64, 64)}));
}

} // namespace
