#include "kp_audio_out/ring.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kp_audio_out::ring {

Inner::Inner(std::uint64_t n)
    : capacity{std::bit_ceil(std::max<std::uint64_t>(n, 2))}, mask{capacity - 1} {
  slots = std::make_unique<float[]>(capacity); // zero-filled
}

std::uint64_t Producer::filled() const {
  return inner_->write.load(std::memory_order_relaxed) -
         inner_->read.load(std::memory_order_acquire);
}

void Producer::push(const float* samples, std::uint64_t n) {
  if (n == 0) {
    return; // an empty write may come with no buffer at all
  }
  Inner& r = *inner_;
  const std::uint64_t w = r.write.load(std::memory_order_relaxed);
  const std::uint64_t at = w & r.mask;
  const std::uint64_t first = std::min(n, r.capacity - at);
  std::memcpy(&r.slots[at], samples, first * sizeof(float));
  std::memcpy(&r.slots[0], samples + first, (n - first) * sizeof(float));
  r.write.store(w + n, std::memory_order_release);
}

std::uint64_t Consumer::filled() const {
  return inner_->write.load(std::memory_order_acquire) -
         inner_->read.load(std::memory_order_relaxed);
}

std::uint64_t Consumer::pop(float* out, std::uint64_t n) {
  Inner& r = *inner_;
  const std::uint64_t rd = r.read.load(std::memory_order_relaxed);
  n = std::min(n, r.write.load(std::memory_order_acquire) - rd);
  if (n == 0) {
    return 0;
  }
  const std::uint64_t at = rd & r.mask;
  const std::uint64_t first = std::min(n, r.capacity - at);
  std::memcpy(out, &r.slots[at], first * sizeof(float));
  std::memcpy(out + first, &r.slots[0], (n - first) * sizeof(float));
  r.read.store(rd + n, std::memory_order_release);
  return n;
}

std::uint64_t Consumer::skip(std::uint64_t n) {
  Inner& r = *inner_;
  const std::uint64_t rd = r.read.load(std::memory_order_relaxed);
  n = std::min(n, r.write.load(std::memory_order_acquire) - rd);
  r.read.store(rd + n, std::memory_order_release);
  return n;
}

std::pair<Producer, Consumer> ring(std::uint64_t n) {
  auto inner = std::make_shared<Inner>(n);
  return {Producer{inner}, Consumer{inner}};
}

} // namespace kp_audio_out::ring
