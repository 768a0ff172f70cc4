#pragma once
// The host cursor sampled once for every client: one thread per process reads the platform's
// pointer every interval and hands each sample to the subscribers, with the current shape
// built from the platform's cursor image whenever that image changes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>

#include "coach/cursor_wire.h"
#include "video/macos/cursor.h"

namespace cursor_channel {

struct sample_t {
  // The platform's pointer; its shape_seed changes with the cursor image (0: no such number).
  std::optional<platf::cursor_position_t> position;
  std::shared_ptr<const shape_t> shape;
  std::chrono::steady_clock::time_point time;
};

class hub_t {
public:
  using callback_t = std::function<void(const sample_t&)>;

  // Destroying the handle unsubscribes.
  class subscription_t {
  public:
    subscription_t(hub_t& hub, std::uint64_t number) : m_hub{hub}, m_number{number} {}
    ~subscription_t() { m_hub.unsubscribe(m_number); }
    subscription_t(const subscription_t&) = delete;
    subscription_t& operator=(const subscription_t&) = delete;
    std::uint64_t number() const { return m_number; }

  private:
    hub_t& m_hub;
    std::uint64_t m_number;
  };

  // Starts no thread; the source may be empty.
  hub_t(std::unique_ptr<platf::cursor_source_t> source, std::chrono::milliseconds interval);
  ~hub_t();
  hub_t(const hub_t&) = delete;
  hub_t& operator=(const hub_t&) = delete;

  bool available() const { return m_source != nullptr; }
  // Empty when there is no source. Starts the sampling thread on first use.
  std::unique_ptr<subscription_t> subscribe(callback_t callback);
  // When it returns, the callback is not running and is never called again. A callback must
  // not drop a subscription itself.
  void unsubscribe(std::uint64_t number);

  // The sampling thread's steps.
  sample_t sample(std::chrono::steady_clock::time_point now);
  void run(std::stop_token stop);

private:
  const std::unique_ptr<platf::cursor_source_t> m_source;
  const std::chrono::milliseconds m_interval;

  // Lock order: delivery, then state.
  std::mutex m_delivery_mutex;
  std::mutex m_state_mutex;
  std::condition_variable_any m_wake;
  std::unordered_map<std::uint64_t, callback_t> m_subscribers;
  std::uint64_t m_next_number = 1;

  // Only the sampling thread touches these.
  std::shared_ptr<const shape_t> m_shape;
  std::uint64_t m_fetch_serial = 0;
  std::optional<std::chrono::steady_clock::time_point> m_fetch_time;

  // Last, so that it stops before the rest goes.
  std::jthread m_thread;
};

// The process-wide hub over the platform's cursor source, sampling every 8 ms.
hub_t& hub();

} // namespace cursor_channel
