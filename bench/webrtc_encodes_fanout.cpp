// The fan-out of a shared browser-viewer encode per 1080p frame: routing a frame of a 20 Mbit/s
// 1080p60 H.264 stream under the members' lock and delivering it into each member's queue
// (copies for all but the last member, which takes the encoder's packet), for 1, 2, 4, 8 and
// 16 members. In the same run:
//   encode   one 1080p frame through the native VideoToolbox session, as a shared encode
//            makes it once for all its members;
//   memcpy   one plain copy of the frame's bytes, the floor of any copy.
// Ends with the cost of each extra member ((time with n - time with 1) / (n - 1)) against one
// encode and against the memcpy (medians over repetitions when --benchmark_repetitions is
// given).

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include <CoreVideo/CoreVideo.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "h264_stream.h"
#include "median_reporter.h"
#include "video/encode_session.h"
#include "video/macos/av_img.h"
#include "video/macos/nv12_zero_device.h"
#include "video/video_colorspace.h"
#include "video/video_encoder.h"
#include "viewer/encodes/webrtc_encodes_members.h"

namespace {

using namespace std::chrono_literals;

double mean_frame_bytes(const bench::h264_frames_t& frames) {
  double total = 0;
  for (const auto& f : frames) {
    total += static_cast<double>(f->size());
  }
  return frames.empty() ? 0.0 : total / static_cast<double>(frames.size());
}

// One frame through the members of an encode: counted, routed under the lock and delivered.
// Each member's queue holds one frame and drops its backlog, so every delivery also frees the
// member's previous packet, as a viewer that took it would.
void BM_fanout(benchmark::State& state) {
  const auto& frames = bench::h264_1080p_stream();
  if (frames.empty()) {
    state.SkipWithError("no libx264");
    return;
  }
  auto encode_mail = std::make_shared<safe::mail_raw_t>();
  webrtc_encodes::members_t members{encode_mail->event<bool>(mail::idr),
                                    encode_mail->event<input::touch_port_t>(mail::touch_port)};
  struct viewer_t {
    std::shared_ptr<safe::mail_raw_t> mail = std::make_shared<safe::mail_raw_t>();
    video::packet_queue_t packets =
        std::make_shared<safe::post_t<safe::queue_t<video::packet_t>>>(mail, 1);
  };
  std::vector<viewer_t> viewers(static_cast<std::size_t>(state.range(0)));
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < viewers.size(); ++i) {
    members.add({"viewer-" + std::to_string(i),
                 viewers[i].mail,
                 viewers[i].packets,
                 std::make_shared<video::stream_controls_t>(),
                 nullptr,
                 {}},
                start);
  }
  std::int64_t index = 0;
  for (auto _ : state) {
    const auto& bytes = *frames[static_cast<std::size_t>(index) % frames.size()];
    // The encoder's packet, as the native session hands it over.
    auto packet = std::make_unique<video::packet_raw_generic>(bytes, index, index == 0);
    ++index;
    auto deliveries = members.route(*packet, start + index * 16ms);
    webrtc_encodes::deliver(deliveries, std::move(packet));
  }
  state.counters["kB/frame"] = mean_frame_bytes(frames) / 1000.0;
}
BENCHMARK(BM_fanout)
    ->ArgNames({"members"})
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

struct bench_display_t : platf::display_t {
  platf::capture_e capture(const push_captured_image_cb_t&, const pull_free_image_cb_t&,
                           bool*) override {
    return platf::capture_e::error;
  }
  std::shared_ptr<platf::img_t> alloc_img() override { return nullptr; }
  int dummy_img(platf::img_t*) override { return 1; }
};

// One 1080p frame through the native VideoToolbox session: attach the pixel buffer, encode,
// take the packet.
void BM_encode(benchmark::State& state) {
  for (auto* codec : {&video::videotoolbox.h264}) {
    (*codec)[video::PASSED] = true;
    (*codec)[video::VUI_PARAMETERS] = true;
  }
  video::config_t r{};
  r.width = bench::k_h264_width;
  r.height = bench::k_h264_height;
  r.framerate = 60;
  r.bitrate = 20000;
  r.slices_per_frame = 1;
  r.encoder_csc_mode = 2;
  bench_display_t display;
  auto device = std::make_unique<platf::nv12_zero_device>();
  device->colorspace = video::colorspace_from_client_config(r, false);
  device->init(
      nullptr, platf::pix_fmt_e::nv12, [](void*, int, int) {}, [](void*, unsigned int) {});
  auto session = video::make_encode_session(&display, video::videotoolbox, r, r.width, r.height,
                                            std::move(device));
  if (!session) {
    state.SkipWithError("no session");
    return;
  }
  // A few distinct pictures, as a capture stream cycles through its pool.
  std::vector<std::shared_ptr<platf::av_img_t>> images;
  for (int i = 0; i < 4; ++i) {
    CVPixelBufferRef pixels = nullptr;
    CVPixelBufferCreate(nullptr, r.width, r.height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                        nullptr, &pixels);
    auto* luma = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixels, 0));
    const std::size_t pitch = CVPixelBufferGetBytesPerRowOfPlane(pixels, 0);
    for (int y = 0; y < r.height; ++y) {
      for (int x = 0; x < r.width; ++x) {
        luma[y * pitch + x] = static_cast<std::uint8_t>(x + y * 2 + i * 5);
      }
    }
    auto img = std::make_shared<platf::av_img_t>();
    img->pixel_buffer = std::make_shared<platf::av_pixel_buf_t>(pixels);
    CVPixelBufferRelease(pixels);
    images.push_back(img);
  }
  auto mail = std::make_shared<safe::mail_raw_t>();
  auto packets = mail->queue<video::packet_t>(mail::video_packets);
  std::int64_t n = 0;
  double bytes = 0;
  for (auto _ : state) {
    session->convert(*images[static_cast<std::size_t>(n % 4)]);
    if (n == 0) {
      session->request_idr_frame();
    }
    session->encode(++n, packets, nullptr, std::nullopt);
    session->request_normal_frame();
    while (auto packet = packets->pop(0ms)) {
      bytes += static_cast<double>(packet->data_size());
    }
  }
  state.counters["kB/frame"] = n > 0 ? bytes / 1000.0 / static_cast<double>(n) : 0.0;
}
BENCHMARK(BM_encode)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One plain copy of each frame's bytes into a buffer kept between frames.
void BM_memcpy(benchmark::State& state) {
  const auto& frames = bench::h264_1080p_stream();
  if (frames.empty()) {
    state.SkipWithError("no libx264");
    return;
  }
  std::vector<std::uint8_t> out(1 << 22);
  std::size_t index = 0;
  std::int64_t copied = 0;
  for (auto _ : state) {
    const auto& bytes = *frames[index++ % frames.size()];
    std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), out.size()));
    benchmark::ClobberMemory();
    copied += static_cast<std::int64_t>(bytes.size());
  }
  state.SetBytesProcessed(copied);
}
BENCHMARK(BM_memcpy)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The usual table, then the cost of each extra member against one encode and one memcpy.
class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    const double one = median("BM_fanout/members:1");
    const double encode = median("BM_encode/");
    const double copy = median("BM_memcpy/");
    std::printf("\nfan-out per 1080p frame: one member %.2f us; one encode %.1f us; one memcpy "
                "%.2f us\n",
                one, encode, copy);
    std::printf("each extra member (copy and queue): / one encode, / one memcpy:\n");
    for (const char* n : {"2", "4", "8", "16"}) {
      const double all = median(std::string("BM_fanout/members:") + n);
      if (one <= 0 || all <= 0) {
        continue;
      }
      const double extra = (all - one) / (std::stod(n) - 1.0);
      std::printf("  %2s members: %.2f us per extra member; / encode = %.4f; / memcpy = %.2f\n", n,
                  extra, encode > 0 ? extra / encode : 0.0, copy > 0 ? extra / copy : 0.0);
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
