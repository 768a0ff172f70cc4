// Time from a captured 1920x1080 frame to its encoded packet on the consumer's queue
// through the encode loop, beside the encoder's own convert-and-encode time for the same
// frame, in the same run: the difference is what the pipeline adds (hand-over, wake-up,
// pacing checks). Ends with that difference per frame size (medians over repetitions when
// --benchmark_repetitions is given), from the separate benchmarks and from both frame for
// frame in one loop.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/logging.h"
#include "video/encode_device.h"
#include "video/encode_session.h"
#include "video/video.h"
#include "video/video_capture.h"
#include "video/video_encoder.h"

namespace {

struct size_t_ {
  int width;
  int height;
};

size_t_ size_of(const benchmark::State& state) {
  return {static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

struct bgra_t : platf::img_t {
  explicit bgra_t(size_t_ size) : pixels(static_cast<std::size_t>(size.width) * size.height * 4) {
    width = size.width;
    height = size.height;
    pixel_pitch = 4;
    row_pitch = size.width * 4;
    data = pixels.data();
  }
  void paint(int seed) {
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = static_cast<std::uint8_t>(i / 4 + seed);
      pixels[i + 1] = static_cast<std::uint8_t>(seed * 3);
      pixels[i + 2] = static_cast<std::uint8_t>(i / 4096);
    }
  }
  std::vector<std::uint8_t> pixels;
};

struct bench_display_t : platf::display_t {
  explicit bench_display_t(size_t_ size) : size{size} {
    width = size.width;
    height = size.height;
  }
  platf::capture_e capture(const push_captured_image_cb_t&, const pull_free_image_cb_t&,
                           const std::atomic<bool>*) override {
    return platf::capture_e::error;
  }
  std::shared_ptr<platf::img_t> alloc_img() override { return std::make_shared<bgra_t>(size); }
  int dummy_img(platf::img_t* img) override {
    static_cast<bgra_t*>(img)->paint(0);
    return 0;
  }
  std::unique_ptr<platf::avcodec_encode_device_t>
  make_avcodec_encode_device(platf::pix_fmt_e) override {
    return std::make_unique<platf::avcodec_encode_device_t>();
  }
  size_t_ size;
};

video::config_t request(size_t_ size) {
  video::config_t r{};
  r.width = size.width;
  r.height = size.height;
  r.framerate = 60;
  r.bitrate = 20000;
  r.slices_per_frame = 1;
  r.encoder_csc_mode = 2;
  return r;
}

void setup() {
  av_log_set_level(AV_LOG_QUIET);
  // Errors of the loop (it ends on them) reach the console.
  logging::set_observer(
      [](int severity, const std::string& message, void*) {
        if (severity >= error.severity) {
          std::fprintf(stderr, "%s\n", message.c_str());
        }
      },
      nullptr);
  video::software.h264[video::PASSED] = true;
}

std::unique_ptr<platf::avcodec_encode_device_t> device(size_t_ size) {
  auto d = std::make_unique<platf::avcodec_encode_device_t>();
  d->colorspace = video::colorspace_from_client_config(request(size), false);
  return d;
}

using clock_type = std::chrono::steady_clock;

// 1080p, the size that matters; and a tiny frame, where the encoder's work is so small
// that what the loop itself adds stands out of the noise of a busy machine.
void sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({160, 90});
}

double ms(clock_type::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Frames painted before timing starts, so that painting is in neither figure.
std::vector<std::shared_ptr<bgra_t>> painted_frames(size_t_ size) {
  std::vector<std::shared_ptr<bgra_t>> frames;
  for (int i = 1; i <= 4; ++i) {
    frames.push_back(std::make_shared<bgra_t>(size));
    frames.back()->paint(i * 37);
  }
  return frames;
}

// The encoder alone: convert the frame, encode it, take the packet.
void BM_encoder_own_time(benchmark::State& state) {
  setup();
  const auto size = size_of(state);
  bench_display_t display{size};
  auto box = std::make_shared<safe::mail_raw_t>();
  auto packets = box->queue<video::packet_t>(mail::video_packets);
  auto session = video::make_encode_session(&display, video::software, request(size), size.width,
                                            size.height, device(size));
  const auto frames = painted_frames(size);
  int n = 1;
  double convert_ms = 0;
  double encode_ms = 0;
  for (auto _ : state) {
    const auto start = clock_type::now();
    session->convert(*frames[n % frames.size()]);
    const auto converted = clock_type::now();
    session->encode(n++, packets, nullptr, start);
    benchmark::DoNotOptimize(packets->pop());
    // As the loop does: only the first frame is an IDR.
    session->request_normal_frame();
    convert_ms += ms(converted - start);
    encode_ms += ms(clock_type::now() - converted);
  }
  state.counters["convert_ms"] = benchmark::Counter(convert_ms, benchmark::Counter::kAvgIterations);
  state.counters["encode_ms"] = benchmark::Counter(encode_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_encoder_own_time)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The encode loop on its thread with the bench display, its first (primed) frames let
// through; stopped when it goes.
struct encode_loop_t {
  explicit encode_loop_t(const size_t_& size)
      : display{std::make_shared<bench_display_t>(size)},
        thread{[this, size] {
          video::encode_run(frame_nr, box, images, request(size), display, device(size), reinit,
                            video::software, nullptr, packets, AVRational{60, 1}, {}, nullptr,
                            nullptr);
        }} {
    std::this_thread::sleep_for(std::chrono::milliseconds{200});
    while (packets->pop(std::chrono::milliseconds{0})) {
    }
  }
  ~encode_loop_t() {
    box->event<bool>(mail::shutdown)->raise(true);
    images->stop();
    thread.join();
  }
  std::shared_ptr<bench_display_t> display;
  std::shared_ptr<safe::mail_raw_t> box = std::make_shared<safe::mail_raw_t>();
  std::shared_ptr<safe::post_t<safe::queue_t<video::packet_t>>> packets =
      std::make_shared<safe::post_t<safe::queue_t<video::packet_t>>>(box, 1024);
  std::shared_ptr<safe::event_t<std::shared_ptr<platf::img_t>>> images =
      std::make_shared<safe::event_t<std::shared_ptr<platf::img_t>>>();
  safe::event_t<bool> reinit;
  int frame_nr = 1;
  std::thread thread;
};

// Through the encode loop: the frame raised on the consumer's image event, timed until
// its packet is on the queue and taken off it. The packet's own time stamps split the
// time: raise to submission (wake-up, checks, conversion), the encoder's work, and the
// hand-over through the packet queue.
void BM_captured_to_queued(benchmark::State& state) {
  setup();
  // A repeat of the last picture would be taken for the frame's packet: the minimum
  // rate of one frame a second keeps repeats out of the measurement.
  config::video.minimum_fps_target = 1;
  const auto size = size_of(state);
  encode_loop_t loop{size};

  const auto frames = painted_frames(size);
  int n = 0;
  double to_submit_ms = 0;
  double encode_ms = 0;
  double queue_ms = 0;
  int measured = 0;
  for (auto _ : state) {
    auto& img = frames[++n % frames.size()];
    const auto raised = clock_type::now();
    img->frame_timestamp = raised;
    loop.images->raise(img);
    auto packet = loop.packets->pop(std::chrono::seconds{5});
    const auto taken = clock_type::now();
    if (!packet) {
      state.SkipWithError("no packet from the encode loop");
      break;
    }
    const auto& p = packet;
    if (p->capture_time == raised && p->submit_time && p->output_time) {
      to_submit_ms += ms(*p->submit_time - raised);
      encode_ms += ms(*p->output_time - *p->submit_time);
      queue_ms += ms(taken - *p->output_time);
      ++measured;
    }
  }
  if (measured > 0) {
    state.counters["to_submit_ms"] = to_submit_ms / measured;
    state.counters["encode_ms"] = encode_ms / measured;
    state.counters["queue_ms"] = queue_ms / measured;
  }
}
BENCHMARK(BM_captured_to_queued)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both of the above in one loop, frame for frame, taking turns at going first: the same frame
// through the encode loop (raised to taken off the queue) and through a second session of the
// same encoder (convert, encode, take the packet). On a shared machine the encoder's own time
// moves by milliseconds with the load; alternating puts the same load on both, so the median
// of the per-frame differences is what the loop adds. Counters in ms: the median frame of
// each, the median difference, and that difference split at the loop's submission.
void BM_loop_beside_encoder(benchmark::State& state) {
  setup();
  config::video.minimum_fps_target = 1;
  const auto size = size_of(state);
  encode_loop_t loop{size};

  bench_display_t own_display{size};
  auto own_box = std::make_shared<safe::mail_raw_t>();
  auto own_packets = own_box->queue<video::packet_t>(mail::video_packets);
  auto session = video::make_encode_session(&own_display, video::software, request(size),
                                            size.width, size.height, device(size));
  // Its first frame is the key frame, as the loop's primed one was.
  const auto frames = painted_frames(size);
  int own_nr = 1;
  session->convert(*frames[0]);
  session->encode(own_nr++, own_packets, nullptr, clock_type::now());
  own_packets->pop();
  session->request_normal_frame();

  std::vector<double> loop_ms;
  std::vector<double> own_ms;
  std::vector<double> added_ms;
  // Split of the difference: raised to submitted against the own convert (the loop's wake-up,
  // checks and its convert), and the two encodes.
  std::vector<double> before_submit_ms;
  std::vector<double> encode_added_ms;
  bool loop_first = true;
  int n = 0;
  for (auto _ : state) {
    auto& img = frames[++n % frames.size()];
    double through_loop = -1;
    double own = 0;
    double loop_submit = -1;
    double loop_encode = 0;
    double own_convert = 0;
    double own_encode = 0;
    const auto run_loop = [&] {
      const auto raised = clock_type::now();
      img->frame_timestamp = raised;
      loop.images->raise(img);
      auto packet = loop.packets->pop(std::chrono::seconds{5});
      const auto taken = clock_type::now();
      if (packet) {
        through_loop = ms(taken - raised);
        if (packet->capture_time == raised && packet->submit_time && packet->output_time) {
          loop_submit = ms(*packet->submit_time - raised);
          loop_encode = ms(*packet->output_time - *packet->submit_time);
        }
      }
    };
    const auto run_own = [&] {
      const auto start = clock_type::now();
      session->convert(*img);
      const auto converted = clock_type::now();
      session->encode(own_nr++, own_packets, nullptr, start);
      benchmark::DoNotOptimize(own_packets->pop());
      const auto done = clock_type::now();
      own = ms(done - start);
      own_convert = ms(converted - start);
      own_encode = ms(done - converted);
    };
    if (loop_first) {
      run_loop();
      run_own();
    } else {
      run_own();
      run_loop();
    }
    loop_first = !loop_first;
    if (through_loop < 0) {
      state.SkipWithError("no packet from the encode loop");
      break;
    }
    loop_ms.push_back(through_loop);
    own_ms.push_back(own);
    added_ms.push_back(through_loop - own);
    if (loop_submit >= 0) {
      before_submit_ms.push_back(loop_submit - own_convert);
      encode_added_ms.push_back(loop_encode - own_encode);
    }
  }
  state.counters["loop_ms"] = bench::median_of(loop_ms);
  state.counters["own_ms"] = bench::median_of(own_ms);
  state.counters["added_ms"] = bench::median_of(added_ms);
  state.counters["submit_added_ms"] = bench::median_of(before_submit_ms);
  state.counters["encode_added_ms"] = bench::median_of(encode_added_ms);
}
BENCHMARK(BM_loop_beside_encoder)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then per frame size: captured to queued, the encoder's own
// convert and encode, and what the pipeline adds to them.
class added_reporter_t : public bench::median_reporter_t {
  void collect(const Run& r) override {
    const std::string size = r.run_name.args;
    if (r.run_name.function_name == "BM_captured_to_queued") {
      keep(r, "total " + size, r.GetAdjustedRealTime());
    } else if (r.run_name.function_name == "BM_loop_beside_encoder") {
      for (const char* counter :
           {"loop_ms", "own_ms", "added_ms", "submit_added_ms", "encode_added_ms"}) {
        const auto c = r.counters.find(counter);
        if (c != r.counters.end()) {
          keep(r, std::string("beside ") + counter + " " + size, c->second.value);
        }
      }
    } else if (r.run_name.function_name == "BM_encoder_own_time") {
      const auto c = r.counters.find("convert_ms");
      const auto e = r.counters.find("encode_ms");
      if (c != r.counters.end() && e != r.counters.end()) {
        keep(r, "convert " + size, c->second.value);
        keep(r, "encode " + size, e->second.value);
      }
    }
  }

  void print_ratios() override {
    std::printf("\nmedian ms per frame: captured to queued = convert + encode + added by the "
                "pipeline\n");
    for (const auto& name : names()) {
      if (name.rfind("total ", 0) != 0) {
        continue;
      }
      const std::string size = name.substr(6);
      if (!has("convert " + size)) {
        continue;
      }
      const double total = median(name);
      const double convert = median("convert " + size);
      const double encode = median("encode " + size);
      std::printf("  %-12s %8.2f = %6.2f + %6.2f + %6.2f\n", size.c_str(), total, convert,
                  encode, total - convert - encode);
    }
    std::printf("\nframe for frame in one loop, median ms: through the loop / the encoder's own "
                "convert + encode = ratio, what the loop adds (median of the per-frame "
                "differences; before submission, in the encode)\n");
    for (const auto& name : names()) {
      if (name.rfind("beside added_ms ", 0) != 0) {
        continue;
      }
      const std::string size = name.substr(16);
      const double loop = median("beside loop_ms " + size);
      const double own = median("beside own_ms " + size);
      std::printf("  %-12s %8.2f / %8.2f = %.3f   %6.2f  (%.2f; %.2f)\n", size.c_str(), loop,
                  own, own > 0 ? loop / own : 0.0, median(name),
                  median("beside submit_added_ms " + size),
                  median("beside encode_added_ms " + size));
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  added_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
