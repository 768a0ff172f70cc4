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

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "h264_stream.h"
#include "median_reporter.h"
#include "native_encode.h"
#include "video/video.h"
#include "viewer_encodes/webrtc_encodes_members.h"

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

// One 1080p frame through the engine's encoder session: attach the pixel buffer, encode, take
// the packet.
void BM_encode(benchmark::State& state) { bench::encode_native_1080p(state); }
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
