#pragma once
// Single-producer, single-consumer ring of 32-bit float samples. Indices count every sample
// ever written or read and never wrap; each side publishes its own index with release
// ordering and reads the other's with acquire ordering, so neither side locks.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace kp_audio_out::ring {

struct Inner {
  explicit Inner(std::uint64_t n);

  std::unique_ptr<float[]> slots;
  std::uint64_t capacity;
  std::uint64_t mask;
  alignas(64) std::atomic<std::uint64_t> write{0};
  alignas(64) std::atomic<std::uint64_t> read{0};
};

class Producer {
public:
  explicit Producer(std::shared_ptr<Inner> inner) : inner_{std::move(inner)} {}
  std::uint64_t capacity() const { return inner_->capacity; }
  // Samples in the ring (write − read), as this side sees it.
  std::uint64_t filled() const;
  // Copies n samples from the write index on and publishes them; n must fit.
  void push(const float* samples, std::uint64_t n);

private:
  std::shared_ptr<Inner> inner_;
};

class Consumer {
public:
  explicit Consumer(std::shared_ptr<Inner> inner) : inner_{std::move(inner)} {}
  std::uint64_t capacity() const { return inner_->capacity; }
  std::uint64_t filled() const;
  // Copies up to n samples out and publishes the new read index; the count copied.
  std::uint64_t pop(float* out, std::uint64_t n);
  // Discards up to n samples; the count discarded.
  std::uint64_t skip(std::uint64_t n);

private:
  std::shared_ptr<Inner> inner_;
};

// Capacity: the smallest power of two at least max(n, 2).
std::pair<Producer, Consumer> ring(std::uint64_t n);

} // namespace kp_audio_out::ring
