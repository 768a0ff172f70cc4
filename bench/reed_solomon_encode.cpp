// Reed-Solomon on the two video frame shapes (40 data + 8 parity and 212 + 42 shards of
// 1040 bytes: an average 20 Mbit/s 1080p60 frame and a large key frame at 20 % parity), ours
// against ISA-L in the same run on one core:
//   encode   every kernel set this CPU runs, the default set with a codec made per block (the
//            host's pattern), and ISA-L's ec_encode_data with its tables made once;
//   repair   1 to 8 lost data shards rebuilt by our decoder, against ISA-L's documented
//            recovery (invert the surviving rows, make tables, encode the lost rows) and
//            against that recovery with its tables made once (the floor: the multiply only).
// Ends with the time ratios ours / ISA-L, from the median of the repetitions when
// --benchmark_repetitions is given.
//
//   bench_reed_solomon [--benchmark_filter=...] [--benchmark_repetitions=N]

#include <isa-l/erasure_code.h>

#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <algorithm>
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

const shape_t shapes[] = {{40, 8, 1040}, {212, 42, 1040}};
const int lost_counts[] = {1, 2, 3, 4, 5, 6, 7, 8};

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

// Lost data shards spread over the block, as a burst of loss across a frame would leave them.
std::vector<int> lost_shards(const shape_t& s, int n) {
  std::vector<int> lost;
  for (int k = 0; k < n; ++k) {
    lost.push_back(k * s.ds / n + (s.ds / n) / 2);
  }
  return lost;
}

const char* default_kernels() {
  static const std::string name = obl_active_kernels()->name;
  return name.c_str();
}

void encode_ours(benchmark::State& state, shape_t s, std::string kernels) {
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
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.ds * s.bs);
}

// The host's real pattern: one codec per block, made and released around the encode.
void encode_ours_per_block(benchmark::State& state, shape_t s) {
  reed_solomon_select_kernels(default_kernels());
  block_t block(s);
  for (auto _ : state) {
    reed_solomon* rs = reed_solomon_new(s.ds, s.ps);
    reed_solomon_encode(rs, block.ptrs.data(), s.ds + s.ps, s.bs);
    reed_solomon_release(rs);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.ds * s.bs);
}

// ISA-L with its tables prepared once (its own steady state) from our matrix.
void encode_isal(benchmark::State& state, shape_t s) {
  block_t block(s);
  reed_solomon* rs = reed_solomon_new(s.ds, s.ps);
  std::vector<unsigned char> tables(32 * s.ds * s.ps);
  ec_init_tables(s.ds, s.ps, rs->m, tables.data());
  for (auto _ : state) {
    ec_encode_data(s.bs, s.ds, s.ps, tables.data(), block.ptrs.data(), block.ptrs.data() + s.ds);
    benchmark::ClobberMemory();
  }
  reed_solomon_release(rs);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.ds * s.bs);
}

void repair_ours(benchmark::State& state, shape_t s, int n) {
  reed_solomon_select_kernels(default_kernels());
  block_t block(s);
  reed_solomon* rs = reed_solomon_new(s.ds, s.ps);
  reed_solomon_encode(rs, block.ptrs.data(), s.ds + s.ps, s.bs);
  std::vector<uint8_t> marks(s.ds + s.ps, 0);
  for (int i : lost_shards(s, n)) {
    marks[i] = 1;
  }
  // Rebuilding writes the same bytes every time, so the block needs no reset between rounds.
  for (auto _ : state) {
    if (reed_solomon_decode(rs, block.ptrs.data(), marks.data(), s.ds + s.ps, s.bs) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  reed_solomon_release(rs);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * s.bs);
}

// ISA-L's recovery of the lost data shards from the first ds surviving shards (present data,
// then parity): rows of the full generator for the survivors, inverted; the inverse's rows of
// the lost shards become the tables that "encode" them back.
struct isal_recovery_t {
  std::vector<uint8_t> generator; // (ds + ps) x ds: identity over our parity matrix
  std::vector<uint8_t*> survivors;
  std::vector<int> lost;
  std::vector<uint8_t*> out;
  std::vector<uint8_t> rows, inverse, decode_rows, tables;

  isal_recovery_t(const shape_t& s, reed_solomon* rs, block_t& block, int n)
      : generator((s.ds + s.ps) * s.ds, 0), lost(lost_shards(s, n)), rows(s.ds * s.ds),
        inverse(s.ds * s.ds), decode_rows(n * s.ds), tables(32 * s.ds * n) {
    for (int i = 0; i < s.ds; ++i) {
      generator[i * s.ds + i] = 1;
    }
    std::copy(rs->m, rs->m + s.ps * s.ds, generator.begin() + s.ds * s.ds);
    std::vector<bool> gone(s.ds + s.ps, false);
    for (int i : lost) {
      gone[i] = true;
      out.push_back(block.ptrs[i]);
    }
    for (int i = 0; i < s.ds + s.ps && static_cast<int>(survivors.size()) < s.ds; ++i) {
      if (!gone[i]) {
        std::copy_n(generator.begin() + i * s.ds, s.ds, rows.begin() + survivors.size() * s.ds);
        survivors.push_back(block.ptrs[i]);
      }
    }
  }

  bool prepare(const shape_t& s) {
    std::vector<uint8_t> work = rows; // gf_invert_matrix destroys its input
    if (gf_invert_matrix(work.data(), inverse.data(), s.ds) != 0) {
      return false;
    }
    for (size_t k = 0; k < lost.size(); ++k) {
      std::copy_n(inverse.begin() + lost[k] * s.ds, s.ds, decode_rows.begin() + k * s.ds);
    }
    ec_init_tables(s.ds, static_cast<int>(lost.size()), decode_rows.data(), tables.data());
    return true;
  }

  void run(const shape_t& s) {
    ec_encode_data(s.bs, s.ds, static_cast<int>(lost.size()), tables.data(), survivors.data(),
                   out.data());
  }
};

void repair_isal(benchmark::State& state, shape_t s, int n, bool prepared_once) {
  block_t block(s);
  reed_solomon* rs = reed_solomon_new(s.ds, s.ps);
  reed_solomon_encode(rs, block.ptrs.data(), s.ds + s.ps, s.bs);
  isal_recovery_t recovery(s, rs, block, n);
  if (!recovery.prepare(s)) {
    state.SkipWithError("singular matrix");
    reed_solomon_release(rs);
    return;
  }
  for (auto _ : state) {
    if (!prepared_once) {
      recovery.prepare(s);
    }
    recovery.run(s);
    benchmark::ClobberMemory();
  }
  reed_solomon_release(rs);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * s.bs);
}

// Prints the usual table, then ours / ISA-L per shape from the median time of each benchmark.
class ratio_reporter_t : public bench::median_reporter_t {
  std::string key(const Run& run) const override { return run.run_name.function_name; }

  void print_ratios() override {
    std::printf("\nours / ISA-L, median ns per block (< 1 means ours is faster):\n");
    for (const auto& s : shapes) {
      const std::string shape = shape_name(s);
      const double isal = median("encode/isal/" + shape);
      for (const auto& name : names()) {
        if (isal > 0 && name.rfind("encode/ours", 0) == 0 && ends_with(name, "/" + shape)) {
          std::printf("  %-36s %10.1f / %10.1f = %.2f\n", name.c_str(), median(name), isal,
                      median(name) / isal);
        }
      }
      for (int n : lost_counts) {
        const std::string tail = shape + "/lost:" + std::to_string(n);
        const double ours = median("repair/ours/" + tail);
        const double full = median("repair/isal/" + tail);
        const double floor = median("repair/isal-tables-once/" + tail);
        if (ours > 0 && full > 0 && floor > 0) {
          std::printf("  %-36s %10.1f / %10.1f = %.3g  (against the multiply alone: %.2f)\n",
                      ("repair/ours/" + tail).c_str(), ours, full, ours / full, ours / floor);
        }
      }
    }
  }

  static bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }
};

} // namespace

int main(int argc, char** argv) {
  reed_solomon_init();
  (void)default_kernels();
  for (const auto& s : shapes) {
    const std::string shape = shape_name(s);
    for (const char* const* n = reed_solomon_supported_kernels(); *n; ++n) {
      benchmark::RegisterBenchmark(("encode/ours:" + std::string(*n) + "/" + shape).c_str(),
                                   encode_ours, s, std::string(*n));
    }
    benchmark::RegisterBenchmark(("encode/ours-codec-per-block/" + shape).c_str(),
                                 encode_ours_per_block, s);
    benchmark::RegisterBenchmark(("encode/isal/" + shape).c_str(), encode_isal, s);
    for (int n : lost_counts) {
      const std::string tail = shape + "/lost:" + std::to_string(n);
      benchmark::RegisterBenchmark(("repair/ours/" + tail).c_str(), repair_ours, s, n);
      benchmark::RegisterBenchmark(("repair/isal/" + tail).c_str(), repair_isal, s, n, false);
      benchmark::RegisterBenchmark(("repair/isal-tables-once/" + tail).c_str(), repair_isal, s, n,
                                   true);
    }
  }
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
