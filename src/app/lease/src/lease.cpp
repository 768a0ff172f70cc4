#include "lease/lease.h"

#include "core/app_state.h"
#include "engine/engine.h"
#include "logging/logging.h"
#include "webshell/runtime.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace lease {
namespace {

const logging::Logger logger{"lease"};

constexpr std::chrono::milliseconds no_link_wait{5000};
constexpr std::chrono::milliseconds unsupported_wait{30000};
constexpr std::chrono::milliseconds first_backoff{500};
constexpr std::chrono::milliseconds max_backoff{5000};

} // namespace

std::string to_json_text(const LeaseState& state) {
  static const char* const tags[] = {"waiting", "connecting", "held", "taken", "unsupported",
                                     "failed"};
  nlohmann::json value{{"state", tags[state.index()]}};
  if (const auto* failed = std::get_if<Failed>(&state)) {
    value["detail"] = failed->detail;
  }
  return value.dump();
}

std::string describe(const LeaseState& state) {
  static const char* const names[] = {"Waiting", "Connecting", "Held", "Taken", "Unsupported",
                                      "Failed"};
  std::string text = names[state.index()];
  if (const auto* failed = std::get_if<Failed>(&state)) {
    text += "(" + nlohmann::json(failed->detail).dump() + ")";
  }
  return text;
}

LeaseState Lease::state() const {
  std::lock_guard lock(m_lock);
  return m_state;
}

bool Lease::is_held() const {
  std::lock_guard lock(m_lock);
  return std::holds_alternative<Held>(m_state);
}

void Lease::set(const webshell::App& app, LeaseState state) {
  std::function<void(const webshell::App&)> hook;
  {
    std::lock_guard lock(m_lock);
    if (state == m_state) {
      return;
    }
    m_state = state;
    hook = m_on_change;
  }
  logger.info("app lease: " + describe(state));
  if (const auto app_state = app.state<core::AppState>()) {
    app_state->engine_wake.notify();
  }
  if (hook) {
    webshell::runtime::spawn([app, hook = std::move(hook)] { hook(app); });
  }
}

void Lease::engine_changed() {
  std::lock_guard lock(m_wake_lock);
  m_woken = true;
  m_wake.notify_one();
}

void Lease::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_wake_lock);
  m_wake.wait_for(lock, timeout, [this] { return m_woken || m_ending.load(); });
  m_woken = false;
}

void Lease::start(const webshell::App& app) {
  // The task's future outlives its run in this record, which the app's state holds: the task
  // holds the app only while it runs, or the two would keep each other.
  std::weak_ptr<webshell::detail::core_t> weak = app.core();
  auto task = webshell::runtime::spawn_blocking([weak] {
    if (const auto alive = weak.lock()) {
      lease_socket(webshell::App{alive});
    }
  });
  std::lock_guard lock(m_lock);
  m_task = std::move(task);
}

void Lease::request_end() {
  m_ending = true;
  // Taken after the flag is set: a wait that has not seen the flag yet is asleep by now.
  std::lock_guard lock(m_wake_lock);
  m_wake.notify_all();
}

void Lease::wait_ended() {
  std::future<void> task;
  {
    std::lock_guard lock(m_lock);
    task = std::move(m_task);
  }
  if (task.valid()) {
    task.wait();
  }
}

std::chrono::milliseconds next_wait(const LeaseState& failure, std::chrono::milliseconds& backoff) {
  if (std::holds_alternative<Unsupported>(failure)) {
    backoff = unsupported_wait;
    return backoff;
  }
  backoff = std::min(std::max(backoff * 2, first_backoff), max_backoff);
  return backoff;
}

void lease_socket(const webshell::App& app) {
  const auto record = app.state<Lease>();
  const auto app_state = app.state<core::AppState>();
  if (!record || !app_state) {
    return;
  }
  auto backoff = first_backoff;
  while (!record->ending()) {
    const auto link = app_state->engine();
    if (!link) {
      record->set(app, Waiting{});
      record->wait(no_link_wait);
      continue;
    }
    record->set(app, Connecting{});
    auto failure = attempt(*link, [&] { record->set(app, Held{}); }, &record->ending());
    if (record->ending()) {
      return; // the app is exiting: what the attempt ended with is nobody's concern now
    }
    if (!failure) {
      logger.info("app lease: the engine closed the lease connection");
      record->set(app, Connecting{});
      backoff = first_backoff;
      record->wait(first_backoff);
      continue;
    }
    record->set(app, *failure);
    record->wait(next_wait(*failure, backoff));
  }
}

} // namespace lease
