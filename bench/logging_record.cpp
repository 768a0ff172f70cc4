// Cost on the logging thread: a record below the level, a record handed to the
// asynchronous sink, and one sample of a periodic statistics logger.
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include "core/logging.h"

namespace {

// The sink writes every line to standard output as well; keep the terminal quiet.
struct quiet_logging_t {
  quiet_logging_t() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);
    path_ = std::filesystem::temp_directory_path() /
            ("tf_bench_logging_" + std::to_string(::getpid()) + ".log");
    guard_ = logging::init(2, path_.string());
  }
  ~quiet_logging_t() {
    guard_.reset();
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    std::error_code ec;
    for (int n = 0; n <= 5; ++n) {
      std::filesystem::remove(n ? path_.string() + "." + std::to_string(n) : path_.string(), ec);
    }
  }
  int saved_;
  std::filesystem::path path_;
  std::unique_ptr<logging::deinit_t> guard_;
};

void bm_record_below_level(benchmark::State& state) {
  quiet_logging_t quiet;
  int value = 0;
  for (auto _ : state) {
    TF_LOG(debug) << "frame " << ++value << " took " << 1.5 << "ms";
  }
  benchmark::DoNotOptimize(value);
}
BENCHMARK(bm_record_below_level);

void bm_record_to_sink(benchmark::State& state) {
  quiet_logging_t quiet;
  int value = 0;
  for (auto _ : state) {
    TF_LOG(info) << "frame " << ++value << " took " << 1.5 << "ms";
  }
  logging::log_flush();
}
BENCHMARK(bm_record_to_sink);

void bm_periodic_sample(benchmark::State& state) {
  quiet_logging_t quiet;
  logging::min_max_avg_periodic_logger<double> logger{info, "Frame processing latency", "ms",
                                                      std::chrono::seconds{20}};
  double value = 0;
  for (auto _ : state) {
    logger.collect_and_log(value += 0.25);
  }
}
BENCHMARK(bm_periodic_sample);

// The floor of a record: the same line formatted into a buffer, written nowhere.
void bm_plain_format_floor(benchmark::State& state) {
  char line[64];
  int value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(line, sizeof line, "frame %d took %gms", ++value, 1.5));
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(bm_plain_format_floor);

} // namespace

int main(int argc, char** argv) {
  bench::pairs_reporter_t reporter{{
      {"median per record to the asynchronous sink / the line formatted with snprintf", "bm_record_to_sink",
       "bm_plain_format_floor", "ns"},
      {"median per record below the level / the line formatted with snprintf", "bm_record_below_level",
       "bm_plain_format_floor", "ns"},
      {"median per periodic sample / the line formatted with snprintf", "bm_periodic_sample",
       "bm_plain_format_floor", "ns"},
  }};
  return bench::run_benchmarks(argc, argv, reporter);
}
