#include "view_pan.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>

namespace kestrove_player::view {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto step_sleep = std::chrono::milliseconds(16);
constexpr auto send_gap = std::chrono::milliseconds(33);

// -1 before the band, +1 in the band at the far side, 0 between.
int side(std::int32_t at, std::int32_t size, std::int32_t band) {
  if (at < band) return -1;
  if (at < size - band) return 0;
  return 1;
}

float slide(float at, double elapsed, int direction, float extent) {
  const double moved = double(at) + elapsed * direction * double(extent);
  return float(std::clamp(moved, 0.0, std::max(0.0, 1.0 - double(extent))));
}

} // namespace

Pointer Pointer::read(const input::PointerShare& share) {
  Pointer p;
  // Inside first: what was stored before it is read with it.
  p.inside = share.inside.load(std::memory_order_acquire);
  p.x = share.x.load(std::memory_order_relaxed);
  p.y = share.y.load(std::memory_order_relaxed);
  p.width = share.width.load(std::memory_order_relaxed);
  p.height = share.height.load(std::memory_order_relaxed);
  p.captured = share.captured.load(std::memory_order_relaxed);
  return p;
}

std::optional<Region> pan_step(const Region& region, const Pointer& pointer, double elapsed) {
  if (!pointer.inside || pointer.captured) return std::nullopt;
  const std::int32_t band = std::max(std::min(pointer.width, pointer.height) / 50, 4);
  const int horizontal = side(pointer.x, pointer.width, band);
  const int vertical = side(pointer.y, pointer.height, band);
  if (horizontal == 0 && vertical == 0) return std::nullopt;
  Region moved = region;
  moved.x = slide(region.x, elapsed, horizontal, region.width);
  moved.y = slide(region.y, elapsed, vertical, region.height);
  if (moved.x == region.x && moved.y == region.y) return std::nullopt;
  return moved;
}

std::array<std::uint8_t, 20> view_message(const Region& region) {
  std::array<std::uint8_t, 20> m{};
  m[0] = 1;
  m[1] = region.mode;
  const std::array<float, 4> values{region.x, region.y, region.width, region.height};
  for (std::size_t i = 0; i < values.size(); ++i) std::memcpy(&m[4 + 4 * i], &values[i], 4);
  return m;
}

Panner Panner::start(const Region& region, std::shared_ptr<const input::PointerShare> pointer, Send send) {
  Panner panner;
  if (region.mode != region_mode || (region.width >= 1 && region.height >= 1) || !pointer || !send) return panner;
  panner.stop_ = std::make_shared<std::atomic<bool>>(false);
  panner.thread_ = std::thread([stop = panner.stop_, pointer = std::move(pointer), send = std::move(send), region] {
    ::pthread_setname_np(::pthread_self(), "view-pan");
    Region current = region;
    Clock::time_point previous = Clock::now(), last_send = previous;
    bool pending = false;
    while (!stop->load()) {
      std::this_thread::sleep_for(step_sleep);
      const Clock::time_point now = Clock::now();
      const double elapsed = now > previous ? std::chrono::duration<double>(now - previous).count() : 0.0;
      previous = now;
      if (auto moved = pan_step(current, Pointer::read(*pointer), elapsed)) {
        current = *moved;
        pending = true;
      }
      if (pending && now - last_send >= send_gap) {
        const auto message = view_message(current);
        send(view_message_type, message);
        pending = false;
        last_send = now;
      }
    }
  });
  return panner;
}

Panner::~Panner() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.detach();
}

void Panner::stop() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

} // namespace kestrove_player::view
