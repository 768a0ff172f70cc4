#pragma once
// How many of the machine's cores are free right now: what a software encoder may size its
// threads by when it opens, rather than by every core the process may use (a game or other
// work may hold half of them).

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace platf {

// The processors' tick counts and this process's own processor time at one moment.
struct cpu_sample_t {
  struct ticks_t {
    std::uint32_t busy = 0; // user, system and nice
    std::uint32_t idle = 0;
  };
  std::vector<ticks_t> processors;
  std::chrono::nanoseconds own{0}; // user and system time of this process
  std::chrono::steady_clock::time_point at;
};

std::optional<cpu_sample_t> sample_cpu();

// Free cores between two samples of the same processors: each processor's idle share, plus
// the cores this process itself kept busy (its own encoder is what the new one replaces or
// joins), at most the number of processors. Empty when the samples do not fit together.
std::optional<double> free_cores_between(const cpu_sample_t& earlier, const cpu_sample_t& later);

// Free cores now, from samples a fraction of a second apart; a sample less than a second old
// is reused, so that encoders opened together (a probe, a rebuild) wait once. Empty when the
// processors' load cannot be read.
std::optional<double> free_cores();

// Threads for one software encoder: the free cores less one left for capture, conversion and
// sending, between 1 and `most`.
int encoder_threads(std::optional<double> free, int most);

} // namespace platf
