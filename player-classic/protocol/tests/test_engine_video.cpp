// Video from our engine through the whole library: decode units taken by callback, by the
// "VideoDec" thread and by pull, decoded with FFmpeg and compared with the picture the engine
// captures; loss repaired or answered with a key-frame request; 1080p frames of several FEC
// blocks; and the end of a stream that never shows a picture.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "connection_fixture.h"
#include "connection_state.h"
#include "control_internal.h"
#include "engine_driver.h"
#include "lbq.h"
#include "platform.h"
#include "log_capture.h"
#include "protocol/h264_stream.h"
#include "protocol/qb_protocol.h"
#include "video_stream.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using bytes_t = std::vector<uint8_t>;
using conn_test::recorder_t;

// One decode unit as the decoder got it.
struct frame_t {
  uint32_t number = 0;
  int type = 0;
  uint64_t receiveUs = 0;
  uint64_t hostFrameUs = 0; // the host's capture time on the local clock, 0 when unknown
  std::vector<std::pair<int, bytes_t>> buffers;
  bytes_t joined() const {
    bytes_t out;
    for (const auto& b : buffers) {
      out.insert(out.end(), b.second.begin(), b.second.end());
    }
    return out;
  }
};

// The decoder side of the test: every unit handed over or pulled, kept in order.
class collector_t {
public:
  static collector_t& get() {
    static collector_t c;
    return c;
  }
  void reset() {
    std::lock_guard lock{mutex_};
    frames_.clear();
    setups_ = 0;
  }
  void add(PDECODE_UNIT du) {
    frame_t f;
    f.number = du->frameNumber;
    f.type = du->frameType;
    f.receiveUs = du->receiveTimeUs;
    f.hostFrameUs = du->hostFrameTimeUs;
    for (PLENTRY e = du->bufferList; e != nullptr; e = e->next) {
      const auto* d = reinterpret_cast<uint8_t*>(e->data);
      f.buffers.emplace_back(e->bufferType, bytes_t(d, d + e->length));
    }
    std::lock_guard lock{mutex_};
    frames_.push_back(std::move(f));
  }
  std::vector<frame_t> frames() const {
    std::lock_guard lock{mutex_};
    return frames_;
  }
  std::size_t count() const {
    std::lock_guard lock{mutex_};
    return frames_.size();
  }
  bool wait_for(std::size_t n, std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (count() < n) {
      if (std::chrono::steady_clock::now() > end || recorder_t::get().count_prefix("terminated")) {
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  std::atomic<int> setups_{0};
  std::atomic<int> format_{0};

private:
  mutable std::mutex mutex_;
  std::vector<frame_t> frames_;
};

int on_setup(int format, int, int, int, void*, int) {
  collector_t::get().setups_++;
  collector_t::get().format_ = format;
  return 0;
}
int on_submit(PDECODE_UNIT du) {
  collector_t::get().add(du);
  return DR_OK;
}

VIDEO_CALLBACKS video_callbacks(int capabilities) {
  VIDEO_CALLBACKS v;
  QbInitializeVideoCallbacks(&v);
  v.setup = on_setup;
  v.submitDecodeUnit = (capabilities & CAPABILITY_PULL_RENDERER) ? nullptr : on_submit;
  v.capabilities = capabilities;
  return v;
}

// Pulls units on a thread of its own until the library shuts the queue down.
class puller_t {
public:
  puller_t() {
    thread_ = std::thread([] {
      VIDEO_FRAME_HANDLE handle;
      PDECODE_UNIT du;
      while (QbWaitForNextVideoFrame(&handle, &du)) {
        collector_t::get().add(du);
        QbCompleteVideoFrame(handle, DR_OK);
      }
    });
  }
  ~puller_t() { join(); }
  void join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

private:
  std::thread thread_;
};

// What FFmpeg makes of the units, in order: pictures decoded, refusals, and the last picture
// as packed RGB.
struct decoded_t {
  int pictures = 0;
  int refused = 0;
  int width = 0;
  int height = 0;
  bytes_t rgb;
};

decoded_t decode(const std::vector<frame_t>& frames, AVCodecID codecId) {
  decoded_t out;
  const AVCodec* codec = avcodec_find_decoder(codecId);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      ++out.pictures;
      out.width = frame->width;
      out.height = frame->height;
      SwsContext* sws = sws_getContext(frame->width, frame->height,
                                       static_cast<AVPixelFormat>(frame->format), frame->width,
                                       frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
                                       nullptr, nullptr);
      out.rgb.assign(static_cast<std::size_t>(frame->width) * frame->height * 3, 0);
      uint8_t* dst[1] = {out.rgb.data()};
      int stride[1] = {frame->width * 3};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
      sws_freeContext(sws);
    }
  };
  for (const auto& f : frames) {
    bytes_t bytes = f.joined();
    bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = bytes.data();
    pkt->size = static_cast<int>(bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    if (avcodec_send_packet(ctx, pkt) < 0) {
      ++out.refused;
    }
    drain();
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

// The engine's built-in display: eight colour bars, a grey bar sweeping across and a clock at
// the bottom. Compared where the bars are steady: the top two thirds, away from the edges
// between bars. The tolerance: at least 92 % of those pixels within 40 levels on every channel
// (the sweeping bar covers under 2 % of the width; colour conversion and compression the rest).
double bar_match(const decoded_t& d) {
  static const uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                   0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  long compared = 0;
  long matching = 0;
  const int edge = d.width / 100 + 4;
  for (int y = 0; y < d.height * 2 / 3; y += 2) {
    for (int x = 0; x < d.width; ++x) {
      const int band = x * 8 / d.width;
      const int from = band * d.width / 8;
      const int to = (band + 1) * d.width / 8;
      if (x - from < edge || to - x <= edge) {
        continue;
      }
      const uint32_t want = bars[band];
      const uint8_t* p = d.rgb.data() + (static_cast<std::size_t>(y) * d.width + x) * 3;
      const int dr = std::abs(p[0] - static_cast<int>(want >> 16));
      const int dg = std::abs(p[1] - static_cast<int>((want >> 8) & 0xFF));
      const int db = std::abs(p[2] - static_cast<int>(want & 0xFF));
      ++compared;
      matching += (dr <= 40 && dg <= 40 && db <= 40) ? 1 : 0;
    }
  }
  return compared ? static_cast<double>(matching) / static_cast<double>(compared) : 0;
}

std::string trace_sps(const std::vector<frame_t>& frames) {
  char name[] = "/tmp/tp_engine_sps_XXXXXX";
  const int fd = mkstemp(name);
  close(fd);
  {
    std::ofstream out{name, std::ios::binary};
    for (const auto& f : frames) {
      const auto bytes = f.joined();
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  auto text = engine_test::run(std::string("ffmpeg -hide_banner -nostdin -f h264 -i ") + name +
                               " -c copy -bsf:v trace_headers -f null - 2>&1");
  std::filesystem::remove(name);
  return text;
}

class engine_video : public testing::Test {
protected:
  void SetUp() override {
    recorder_t::get().reset();
    test_log::clear();
    collector_t::get().reset();
  }
  void TearDown() override {
    setVideoReceiveFilter(nullptr, nullptr);
    QbStopConnection();
  }
};

struct route_t {
  const char* name;
  int format;
  int capabilities;
  int encryption;
};
void PrintTo(const route_t& route, std::ostream* out) {
  *out << route.name;
}

// The connection's callbacks so far, for failure messages.
std::string events() {
  std::string out;
  for (const auto& e : recorder_t::get().events()) {
    out += e + "; ";
  }
  return out;
}

class engine_video_modes : public engine_video, public testing::WithParamInterface<route_t> {};

} // namespace

// Units by every route, sealed and clear, H.264 and HEVC: key frames typed with their
// parameter sets in buffers of their own, and pictures that are the engine's.
TEST_P(engine_video_modes, units_decode_to_the_captured_picture) {
  const route_t mode = GetParam();
  engine_test::driver_t d{TF_ENGINE_PATH};
  d.host.add_option("encoder=software");
  d.host.add_option("lan_encryption_mode=1");
  const bool hevc = mode.format & VIDEO_FORMAT_MASK_H265;
  if (hevc) {
    d.host.add_option("hevc_mode=2"); // an encoder that can do HEVC, whatever else it does
  }

  engine_test::launch_t launch;
  launch.videoFormats = mode.format;
  launch.encryption = mode.encryption;
  const uint64_t launchedUs = PltGetMicroseconds(); // nothing is captured before this
  ASSERT_TRUE(d.launch(launch));
  if (hevc) {
    ASSERT_TRUE(d.codecSupport & 0x100) << "the engine offers no HEVC: " << d.codecSupport;
  }
  VIDEO_CALLBACKS video = video_callbacks(mode.capabilities);
  ASSERT_EQ(d.start(&video), 0) << test_log::text() << d.host.output();
  std::unique_ptr<puller_t> puller;
  if (mode.capabilities & CAPABILITY_PULL_RENDERER) {
    puller = std::make_unique<puller_t>();
  }
  EXPECT_EQ(collector_t::get().setups_.load(), 1);
  EXPECT_EQ(collector_t::get().format_.load(), hevc ? VIDEO_FORMAT_H265 : VIDEO_FORMAT_H264);
  EXPECT_EQ((EncryptionFeaturesEnabled & SS_ENC_VIDEO) != 0, mode.encryption != 0);

  ASSERT_TRUE(collector_t::get().wait_for(45, 90s))
      << events() << "\n" << test_log::text() << d.host.output();
  QbStopConnection();
  if (puller) {
    puller->join();
  }
  const auto frames = collector_t::get().frames();

  // The stream starts with a key frame: parameter sets first, each in a buffer of its own.
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].type, FRAME_TYPE_IDR);
  std::vector<int> leading;
  for (const auto& b : frames[0].buffers) {
    if (b.first == BUFFER_TYPE_PICDATA) {
      break;
    }
    leading.push_back(b.first);
  }
  EXPECT_EQ(leading, hevc ? (std::vector<int>{BUFFER_TYPE_VPS, BUFFER_TYPE_SPS, BUFFER_TYPE_PPS})
                          : (std::vector<int>{BUFFER_TYPE_SPS, BUFFER_TYPE_PPS}));
  for (const auto& f : frames) {
    const bool hasSps = !f.buffers.empty() && f.buffers[0].first != BUFFER_TYPE_PICDATA;
    EXPECT_EQ(f.type == FRAME_TYPE_IDR, hasSps) << "frame " << f.number;
  }
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GT(frames[i].number, frames[i - 1].number);
  }
  // The engine's timing header: once the clocks are matched, each frame's capture time on the
  // local clock lies between the launch and the frame's arrival (the margin is the clock
  // matching's error; a busy machine may delay the arrival by any amount).
  int timed = 0;
  for (const auto& f : frames) {
    if (f.hostFrameUs != 0) {
      ++timed;
      EXPECT_LT(f.hostFrameUs, f.receiveUs + 50000) << "frame " << f.number;
      EXPECT_GT(f.hostFrameUs + 50000, launchedUs) << "frame " << f.number;
    }
  }
  EXPECT_GT(timed, 0);

  const auto picture = decode(frames, hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  EXPECT_EQ(picture.refused, 0);
  EXPECT_GE(picture.pictures, static_cast<int>(frames.size()) - 2);
  ASSERT_EQ(picture.width, 1280);
  ASSERT_EQ(picture.height, 720);
  EXPECT_GE(bar_match(picture), 0.92);

  if (!hevc) {
    // The engine's SPS reads as FFmpeg reads it and writes back unchanged.
    const bytes_t& sps = frames[0].buffers[0].second;
    ASSERT_GT(sps.size(), 5u);
    const std::size_t header = sps[2] == 1 ? 3 : 4;
    bytes_t unit(sps.begin() + static_cast<long>(header), sps.end());
    while (!unit.empty() && unit.back() == 0) {
      unit.pop_back(); // trailing zeros before the next start code
    }
    h264_stream_t* h = h264_new();
    ASSERT_EQ(read_nal_unit(h, unit.data(), static_cast<int>(unit.size())),
              static_cast<int>(unit.size()));
    const auto trace = trace_sps(frames);
    const auto value = [&](const char* name) {
      return std::atoi(engine_test::first_match(trace, std::string(name) + R"(\s+[01]+\s+=\s+(-?\d+))").c_str());
    };
    EXPECT_EQ(h->sps->profile_idc, value("profile_idc"));
    EXPECT_EQ(h->sps->level_idc, value("level_idc"));
    EXPECT_EQ(h->sps->pic_width_in_mbs_minus1, value("pic_width_in_mbs_minus1"));
    EXPECT_EQ(h->sps->pic_height_in_map_units_minus1, value("pic_height_in_map_units_minus1"));
    EXPECT_EQ(h->sps->frame_crop_bottom_offset, value("frame_crop_bottom_offset"));
    EXPECT_EQ(h->sps->vui_parameters_present_flag, value("vui_parameters_present_flag"));
    EXPECT_EQ(h->sps->vui.max_dec_frame_buffering, value("max_dec_frame_buffering"));
    bytes_t out(unit.size() + 16);
    const int n = write_nal_unit(h, out.data(), static_cast<int>(out.size()));
    EXPECT_EQ(bytes_t(out.begin() + 1, out.begin() + n), unit);
    h264_free(h);
  }
}

INSTANTIATE_TEST_SUITE_P(
    routes, engine_video_modes,
    testing::Values(route_t{"h264_decode_thread_clear", VIDEO_FORMAT_H264, 0, 0},
                    route_t{"h264_pull_sealed", VIDEO_FORMAT_H264, CAPABILITY_PULL_RENDERER,
                           ENCFLG_VIDEO},
                    route_t{"hevc_direct_sealed", VIDEO_FORMAT_H265 | VIDEO_FORMAT_H264,
                           CAPABILITY_DIRECT_SUBMIT, ENCFLG_VIDEO},
                    route_t{"hevc_pull_clear", VIDEO_FORMAT_H265 | VIDEO_FORMAT_H264,
                           CAPABILITY_PULL_RENDERER, 0}),
    [](const testing::TestParamInfo<route_t>& info) { return std::string(info.param.name); });

namespace {

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Drops chosen datagrams: the first data shard of every block of every third frame from
// frame 20 on (the parity rebuilds it), and of one frame from 60 on with two or more data
// shards, everything but its first parity shard (past repair).
struct loss_t {
  std::atomic<uint32_t> lostFrame{0};
  std::mutex mutex;
  std::set<uint32_t> repairable; // frames that lost one shard per block

  static bool filter(const uint8_t* d, int length, void* context) {
    auto* self = static_cast<loss_t*>(context);
    const int rtp = (d[0] & 0x10) ? 16 : 12;
    if (length < rtp + 16) {
      return false;
    }
    const uint8_t* h = d + rtp;
    const uint32_t frame = le32(h + 4);
    const uint32_t fec = le32(h + 12);
    const uint32_t index = (fec >> 12) & 0x3FF;
    const uint32_t data = fec >> 22;
    uint32_t lost = self->lostFrame;
    if (lost == 0 && frame >= 60 && data >= 2) {
      self->lostFrame = lost = frame;
    }
    if (frame == lost) {
      return index != data;
    }
    if (frame >= 20 && frame % 3 == 0 && index == 0 && (lost == 0 || frame < lost)) {
      std::lock_guard lock{self->mutex};
      self->repairable.insert(frame);
      return true;
    }
    return false;
  }
};

} // namespace

// Loss on the receive path: single shards are rebuilt and reported back (0x5502); a frame
// past repair brings a key-frame or invalidation request, and the picture comes back.
TEST_F(engine_video, loss_is_repaired_or_answered_and_the_picture_recovers) {
  engine_test::driver_t d{TF_ENGINE_PATH};
  d.host.add_option("encoder=software");
  ASSERT_TRUE(d.launch());
  loss_t loss;
  setVideoReceiveFilter(loss_t::filter, &loss);
  VIDEO_CALLBACKS video = video_callbacks(CAPABILITY_DIRECT_SUBMIT |
                                          CAPABILITY_REFERENCE_FRAME_INVALIDATION_AVC);
  ASSERT_EQ(d.start(&video), 0) << test_log::text();

  // Frames well past the lost one.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline &&
         (loss.lostFrame == 0 || collector_t::get().frames().empty() ||
          collector_t::get().frames().back().number < loss.lostFrame + 40)) {
    ASSERT_EQ(recorder_t::get().count_prefix("terminated"), 0) << events() << "\n" << test_log::text();
    std::this_thread::sleep_for(50ms);
  }
  // The FEC status reports have all left for the host.
  for (int i = 0; i < 100 && LbqGetItemCount(&ctl.fecStatusQueue) > 0; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(LbqGetItemCount(&ctl.fecStatusQueue), 0);
  const uint32_t lostFrame = loss.lostFrame;
  QbStopConnection();
  setVideoReceiveFilter(nullptr, nullptr);
  ASSERT_NE(lostFrame, 0u);
  const auto frames = collector_t::get().frames();

  std::set<uint32_t> delivered;
  for (const auto& f : frames) {
    delivered.insert(f.number);
  }
  {
    // Every frame with a rebuilt shard came through.
    std::lock_guard lock{loss.mutex};
    EXPECT_GT(loss.repairable.size(), 5u);
    for (const uint32_t f : loss.repairable) {
      EXPECT_TRUE(delivered.count(f)) << "frame " << f;
    }
  }
  EXPECT_FALSE(delivered.count(lostFrame));
  EXPECT_TRUE(test_log::contains("Unrecoverable frame " + std::to_string(lostFrame) + ": "))
      << test_log::text();
  EXPECT_TRUE(test_log::contains("IDR frame request sent\n") ||
              test_log::contains("Invalidate reference frame request sent"))
      << test_log::text();
  const auto output = d.host.output();
  EXPECT_EQ(output.find("type [Unknown]"), std::string::npos);
  EXPECT_EQ(output.find("Dropping unencrypted"), std::string::npos);

  // After the loss the stream goes on and decodes to the engine's picture.
  std::vector<frame_t> after;
  for (const auto& f : frames) {
    if (f.number > lostFrame) {
      after.push_back(f);
    }
  }
  ASSERT_GT(after.size(), 20u);
  const auto all = decode(frames, AV_CODEC_ID_H264);
  EXPECT_GE(bar_match(all), 0.92);
}

namespace {

// A window of random pixels over the whole X screen, repainted ten times a second, so every
// frame is as large as the encoder's buffer lets it be.
class noise_window_t {
public:
  explicit noise_window_t(const std::string& display, int width, int height) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) {
      return;
    }
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0,
                                  0);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display_, window_, CWOverrideRedirect, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    pixels_.resize(static_cast<std::size_t>(width) * height * 4);
    image_ = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0,
                          reinterpret_cast<char*>(pixels_.data()), static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 32, 0);
    thread_ = std::thread([this, width, height] {
      std::mt19937 random{7};
      while (!stop_) {
        auto* words = reinterpret_cast<uint32_t*>(pixels_.data());
        for (std::size_t i = 0; i < pixels_.size() / 4; ++i) {
          words[i] = random();
        }
        XPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
        XSync(display_, False);
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~noise_window_t() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    if (image_ != nullptr) {
      image_->data = nullptr; // the pixels are ours
      XDestroyImage(image_);
    }
    if (display_ != nullptr) {
      XFreeGC(display_, gc_);
      XCloseDisplay(display_);
    }
  }
  bool ok() const { return display_ != nullptr && image_ != nullptr; }

private:
  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_{};
  XImage* image_ = nullptr;
  bytes_t pixels_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Counts the frames whose datagrams announce more than one FEC block, and drops one data
// shard of every block of those frames.
struct blocks_t {
  std::mutex mutex;
  std::set<uint32_t> multiBlock;
  std::set<std::pair<uint32_t, int>> dropped; // frame, block

  static bool filter(const uint8_t* d, int length, void* context) {
    auto* self = static_cast<blocks_t*>(context);
    const int rtp = (d[0] & 0x10) ? 16 : 12;
    if (length < rtp + 16) {
      return false;
    }
    const uint8_t* h = d + rtp;
    const uint32_t frame = le32(h + 4);
    const int block = (h[11] >> 4) & 3;
    const int last = (h[11] >> 6) & 3;
    const uint32_t index = (le32(h + 12) >> 12) & 0x3FF;
    if (last == 0) {
      return false;
    }
    std::lock_guard lock{self->mutex};
    self->multiBlock.insert(frame);
    return index == 3 && self->dropped.insert({frame, block}).second;
  }
};

} // namespace

// 1920 x 1080 at 20 Mbit/s with a picture that does not compress: frames span several FEC
// blocks, each block loses a shard, and they still reach the decoder whole.
TEST_F(engine_video, frames_of_several_fec_blocks_at_1080p) {
  tf::testsupport::x_session_t x{{.width = 1920, .height = 1080, .window_manager = false}};
  ASSERT_TRUE(x.ok()) << x.error();
  noise_window_t noise{x.display(), 1920, 1080};
  ASSERT_TRUE(noise.ok());

  engine_test::driver_t d{TF_ENGINE_PATH};
  d.host.add_option("encoder=software");
  d.host.set_display(x.display());
  engine_test::launch_t launch;
  launch.width = 1920;
  launch.height = 1080;
  launch.fps = 10;
  launch.bitrate = 20000;
  launch.packetSize = 1024;
  ASSERT_TRUE(d.launch(launch));
  blocks_t blocks;
  setVideoReceiveFilter(blocks_t::filter, &blocks);
  VIDEO_CALLBACKS video = video_callbacks(0);
  ASSERT_EQ(d.start(&video), 0) << test_log::text();
  // Frames of several blocks delivered so far: how many of them come in a number of frames
  // depends on how fast the machine redraws the noise, so the case waits for ten of them.
  const auto whole_frames = [&blocks] {
    const auto frames = collector_t::get().frames();
    std::lock_guard lock{blocks.mutex};
    int whole = 0;
    for (const auto& f : frames) {
      whole += blocks.multiBlock.count(f.number) ? 1 : 0;
    }
    return whole;
  };
  const auto limit = std::chrono::steady_clock::now() + 120s;
  bool enough = collector_t::get().wait_for(40, 120s);
  while (enough && whole_frames() < 10) {
    enough = std::chrono::steady_clock::now() < limit && !recorder_t::get().count_prefix("terminated");
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(collector_t::get().count() >= 40) << events() << "\n" << test_log::text() << d.host.output();
  QbStopConnection();
  setVideoReceiveFilter(nullptr, nullptr);

  const auto frames = collector_t::get().frames();
  std::lock_guard lock{blocks.mutex};
  int whole = 0;
  std::size_t largest = 0;
  for (const auto& f : frames) {
    whole += blocks.multiBlock.count(f.number) ? 1 : 0;
    largest = std::max(largest, f.joined().size());
  }
  EXPECT_GE(whole, 10) << "frames of several blocks delivered; largest " << largest << " bytes";
  // Each of those frames lost a shard in its first block, and the later blocks lost theirs
  // too (a short last block may hold too few data shards to lose the one dropped).
  int lost_first = 0;
  for (const auto& f : frames) {
    lost_first += blocks.multiBlock.count(f.number) && blocks.dropped.count({f.number, 0}) ? 1 : 0;
  }
  EXPECT_EQ(lost_first, whole);
  EXPECT_GT(blocks.dropped.size(), static_cast<std::size_t>(whole));
  const auto picture = decode(frames, AV_CODEC_ID_H264);
  EXPECT_EQ(picture.refused, 0);
  EXPECT_GE(picture.pictures, static_cast<int>(frames.size()) - 2);
  EXPECT_EQ(picture.width, 1920);
}

namespace {

bool drop_everything(const uint8_t*, int, void*) {
  return true;
}

} // namespace

// Datagrams arrive but no frame ever completes: the connection ends with -101, once, ten
// seconds after the first one.
TEST_F(engine_video, packets_without_a_key_frame_end_the_stream) {
  engine_test::driver_t d{TF_ENGINE_PATH};
  d.host.add_option("encoder=software");
  ASSERT_TRUE(d.launch());
  setVideoReceiveFilter(drop_everything, nullptr);
  VIDEO_CALLBACKS video = video_callbacks(0);
  ASSERT_EQ(d.start(&video), 0);
  ASSERT_TRUE(test_log::wait_for("Received first video packet after", 60000)) << test_log::text();
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(recorder_t::get().wait_for("terminated", 30000ms)) << test_log::text();
  const auto after = std::chrono::steady_clock::now() - first;
  EXPECT_GE(after, 9s);
  EXPECT_LE(after, 15s);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(recorder_t::get().count_prefix("terminated"), 1);
  EXPECT_EQ(recorder_t::get().events().back(), "terminated -101");
  EXPECT_TRUE(test_log::contains("Terminating connection due to lack of a successful video frame\n"));
  EXPECT_EQ(collector_t::get().count(), 0u);
}
