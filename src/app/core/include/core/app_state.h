#pragma once
// The app's shared state: the link to the local engine, the signals around the engine
// supervisor, the parked link, the join-window registry and the known hosts. Set-up makes it
// once and puts it in the shell's state store. Each locked field has its own lock; no code
// holds two of them at once.

#include "engine/config.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace engine {
class Engine;
}
namespace tls {
class HttpClient;
}

namespace core {

// A value behind its own lock.
template <class T>
class Locked {
public:
  Locked() = default;
  explicit Locked(T value) : m_value(std::move(value)) {}

  // Runs `work` with the value under the lock and returns what it returns.
  template <class F>
  decltype(auto) with(F&& work) {
    std::lock_guard lock(m_mutex);
    return std::forward<F>(work)(m_value);
  }
  template <class F>
  decltype(auto) with(F&& work) const {
    std::lock_guard lock(m_mutex);
    return std::forward<F>(work)(m_value);
  }
  T get() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }
  void set(T value) {
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
  }

private:
  mutable std::mutex m_mutex;
  T m_value{};
};

// Wakes one waiter per notification; a notification nobody waits for stays pending (at most
// one) until the next wait takes it.
class WakeSignal {
public:
  void notify();
  void wait();
  // True when woken (or a pending notification was taken), false at the deadline.
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  bool wait_for(std::chrono::steady_clock::duration timeout) {
    return wait_until(std::chrono::steady_clock::now() + timeout);
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_pending = false;
  std::size_t m_waiting = 0;
  std::size_t m_wakes = 0;
};

// A join link checked and waiting for the user's confirmation; the join module defines it.
struct PreparedJoin;

// A remote host's identity as last confirmed.
struct KnownHost {
  std::string sha256; // 64 lower-case hexadecimal digits
  std::uint64_t confirmed_at = 0; // Unix seconds
};

struct KnownHosts {
  std::filesystem::path path; // "known_hosts.json" in the data folder
  std::map<std::string, KnownHost> hosts; // by host_port key, in byte order
};

// One open join window's way to its host.
struct JoinConnection {
  std::string base; // the viewer's origin, path "/"
  std::shared_ptr<tls::HttpClient> client; // accepts only the host's certificate
};

class AppState {
public:
  AppState() = default;
  explicit AppState(KnownHosts known_hosts) : known_hosts(std::move(known_hosts)) {}
  AppState(host::EngineConfig engine_config, KnownHosts known_hosts)
      : engine_config(std::move(engine_config)), known_hosts(std::move(known_hosts)) {}

  // The engine configuration last read (at set-up, then by the engine supervisor).
  Locked<host::EngineConfig> engine_config;
  Locked<KnownHosts> known_hosts;
  Locked<std::map<std::string, JoinConnection>> join_connections;
  Locked<std::optional<std::chrono::steady_clock::time_point>> fast_poll_until;
  WakeSignal engine_wake;
  Locked<std::optional<std::string>> pending_link;
  // Prepared joins by id: added when a link is prepared, taken when it is confirmed.
  Locked<std::map<std::string, std::shared_ptr<PreparedJoin>>> prepared_joins;
  std::atomic<std::uint64_t> next_join_number{1};

  // Another reference to the current engine link, or none.
  std::shared_ptr<engine::Engine> engine() const;
  void set_engine(std::shared_ptr<engine::Engine> link);

  // The supervisor polls at its shorter interval for the next 60 seconds.
  void watch_engine_closely();
  // Whether that deadline lies in the future.
  bool fast_polling() const;

private:
  mutable std::shared_mutex m_engine_lock;
  std::shared_ptr<engine::Engine> m_engine;
};

inline constexpr std::chrono::seconds fast_poll_window{60};

} // namespace core
