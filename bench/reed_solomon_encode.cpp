// Reed-Solomon encoding of typical FEC blocks with our codec (every kernel set this CPU
// runs) and with ISA-L's ec_encode_data on the same matrix, in one run on one core. Ends
// with the time ratio ours / ISA-L per block shape.
//
//   bench_reed_solomon [--benchmark_filter=...]

#include <isa-l/erasure_code.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "reed_solomon/reed_solomon.h"

namespace {

struct shape_t {
  int ds, ps, bs;
};

// Video blocks of 1040-byte packets at the default 20 % parity (a large and a small frame),
// a block at the largest shard count, and the audio block of four data and two parity.
const shape_t k_shapes[] = {{100, 20, 1040}, {20, 4, 1040}, {200, 50, 1040}, {4, 2, 256}};

std::string shape_name(const shape_t& s) {
  return std::to_string(s.ds) + "+" + std::to_string(s.ps) + "x" + std::to_string(s.bs);
}

struct block_t {
  std::vector<std::vector<uint8_t>> shards;
  std::vector<uint8_t*> ptrs;

  explicit block_t(const shape_t& s) : shards(s.ds + s.ps, std::vector<uint8_t>(s.bs)) {
    std::mt19937 rng(1);
    for (auto& v : shards) {
      for (auto& b : v) {
        b = static_cast<uint8_t>(rng());
      }
      ptrs.push_back(v.data());
    }
  }
};

void set_counters(benchmark::State& state, const shape_t& s) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.ds * s.bs);
}

void ours(benchmark::State& state, shape_t s, std::string kernels) {
  if (reed_solomon_select_kernels(kernels.c_str()) != 0) {
    state.SkipWithError("kernel set not supported");
    return;
  }
  block_t block(s);
  reed_solomon* rs = reed_solomon_new(s.ds, s.ps);
  for (auto _ : state) {
    reed_solomon_encode(rs, block.ptrs.data(), s.ds + s.ps, s.bs);
    benchmark::ClobberMemory();
  }
  reed_solomon_release(rs);
  set_counters(state, s);
}

// The host's real pattern: one codec per block, made and released around the encode.
void ours_per_block(benchmark::State& state, shape_t s) {
  const char* const* names = reed_solomon_supported_kernels();
  const char* best = names[0];
  for (; *names; ++names) {
    best = *names;
  }
  reed_solomon_select_kernels(best);
  block_t block(s);
  for (auto _ : state) {
    reed_solomon* rs = reed_solomon_new(s.ds, s.ps);
    reed_solomon_encode(rs, block.ptrs.data(), s.ds + s.ps, s.bs);
    reed_solomon_release(rs);
    benchmark::ClobberMemory();
  }
  set_counters(state, s);
}

// ISA-L with its tables prepared once (its own steady state) from our matrix.
void isal(benchmark::State& state, shape_t s) {
  block_t block(s);
  reed_solomon* rs = reed_solomon_new(s.ds, s.ps);
  std::vector<unsigned char> tables(32 * s.ds * s.ps);
  ec_init_tables(s.ds, s.ps, rs->m, tables.data());
  for (auto _ : state) {
    ec_encode_data(s.bs, s.ds, s.ps, tables.data(), block.ptrs.data(), block.ptrs.data() + s.ds);
    benchmark::ClobberMemory();
  }
  reed_solomon_release(rs);
  set_counters(state, s);
}

// Prints the usual table, then ours / ISA-L per shape.
class ratio_reporter_t : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (!r.error_occurred) {
        times_[r.benchmark_name()] = r.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nours / ISA-L (time per block, lower is better; < 1 means faster):\n");
    for (const auto& s : k_shapes) {
      const auto isal_it = times_.find("isal/" + shape_name(s));
      if (isal_it == times_.end()) {
        continue;
      }
      for (const auto& [name, t] : times_) {
        const auto slash = name.rfind('/');
        if (name.rfind("ours", 0) == 0 && name.substr(slash + 1) == shape_name(s)) {
          std::printf("  %-28s %.2f\n", name.c_str(), t / isal_it->second);
        }
      }
    }
  }

private:
  std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
  reed_solomon_init();
  for (const auto& s : k_shapes) {
    for (const char* const* n = reed_solomon_supported_kernels(); *n; ++n) {
      benchmark::RegisterBenchmark(("ours:" + std::string(*n) + "/" + shape_name(s)).c_str(), ours,
                                   s, std::string(*n));
    }
    benchmark::RegisterBenchmark(("ours-per-block/" + shape_name(s)).c_str(), ours_per_block, s);
    benchmark::RegisterBenchmark(("isal/" + shape_name(s)).c_str(), isal, s);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  ratio_reporter_t reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
