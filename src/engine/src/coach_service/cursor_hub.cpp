#include "coach_service/cursor_hub.h"

#include <vector>

namespace cursor_channel {

namespace {

// Without a serial from the platform the image is read again this often.
constexpr auto refetch_without_serial = std::chrono::nanoseconds{249'999'999};

image_t to_image(platf::cursor_image_t&& picture) {
  image_t image;
  image.width = picture.width;
  image.height = picture.height;
  image.hot_x = picture.hot_x;
  image.hot_y = picture.hot_y;
  image.pixels = std::move(picture.pixels);
  image.scale = picture.scale;
  return image;
}

} // namespace

hub_t::hub_t(std::unique_ptr<platf::cursor_source_t> source, std::chrono::milliseconds interval)
    : m_source{std::move(source)}, m_interval{interval} {}

hub_t::~hub_t() {
  if (m_thread.joinable()) {
    m_thread.request_stop();
    m_thread.join();
  }
}

std::unique_ptr<hub_t::subscription_t> hub_t::subscribe(callback_t callback) {
  if (!m_source) {
    return nullptr;
  }
  std::lock_guard lock{m_state_mutex};
  const auto number = m_next_number++;
  m_subscribers.emplace(number, std::move(callback));
  if (!m_thread.joinable()) {
    m_thread = std::jthread{[this](std::stop_token stop) { run(stop); }};
  }
  m_wake.notify_all();
  return std::make_unique<subscription_t>(*this, number);
}

void hub_t::unsubscribe(std::uint64_t number) {
  // The delivery lock waits out a running round of callbacks.
  std::lock_guard delivery{m_delivery_mutex};
  std::lock_guard lock{m_state_mutex};
  m_subscribers.erase(number);
}

sample_t hub_t::sample(std::chrono::steady_clock::time_point now) {
  sample_t result;
  result.time = now;
  result.position = m_source->position();

  std::uint64_t serial = 0;
  bool fetch = false;
  if (result.position && result.position->shape_seed != 0) {
    serial = result.position->shape_seed;
    fetch = serial != m_fetch_serial;
  } else {
    fetch = !m_fetch_time || now - *m_fetch_time > refetch_without_serial;
  }
  if (!m_shape || fetch) {
    if (auto picture = m_source->image()) {
      if (auto shape = make_shape(to_image(std::move(*picture)))) {
        m_shape = std::move(shape);
      }
    }
    m_fetch_serial = serial;
    m_fetch_time = now;
  }
  result.shape = m_shape;
  return result;
}

void hub_t::run(std::stop_token stop) {
  std::vector<callback_t> callbacks;
  while (true) {
    {
      std::unique_lock lock{m_state_mutex};
      m_wake.wait(lock, stop, [this] { return !m_subscribers.empty(); });
      if (stop.stop_requested()) {
        return;
      }
    }
    const auto t0 = std::chrono::steady_clock::now();
    const auto current = sample(t0);
    {
      std::lock_guard delivery{m_delivery_mutex};
      {
        std::lock_guard lock{m_state_mutex};
        for (const auto& [number, callback] : m_subscribers) {
          callbacks.push_back(callback);
        }
      }
      for (const auto& callback : callbacks) {
        callback(current);
      }
      // What a callback holds goes with its subscription, not with the next sample.
      callbacks.clear();
    }
    std::unique_lock lock{m_state_mutex};
    // Measured from the start of the sample, so a slow round is followed at once.
    m_wake.wait_until(lock, stop, t0 + m_interval, [] { return false; });
    if (stop.stop_requested()) {
      return;
    }
  }
}

} // namespace cursor_channel
