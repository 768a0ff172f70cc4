#include "guest_links/link_supervisor.h"

#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "config/config.h"
#include "core/log_text.h"
#include "core/logging.h"
#include "core/thread_name.h"
#include "guest/link_secret.h"
#include "guest_links/child_process.h"
#include "guest_links/child_secret.h"
#include "guest_links/detail/link_supervisor.h"
#include "guest_links/restart_jitter.h"
#include "link_proto/exit_status.h"

namespace link_client {

namespace detail {

namespace {

using namespace std::literals;

constexpr std::int64_t missing_client_wait_ms = 30'000;
constexpr std::int64_t not_enrolled_wait_ms = 3'600'000;
constexpr std::int64_t parked_wait_ms = 86'400'000;
// A run this long was a working link, so its end starts the back-off again.
constexpr auto long_run = 60s;
constexpr auto poll_interval = 250ms;

bool file_present(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

} // namespace

supervisor_t::supervisor_t(supervisor_setup_t setup) : setup_{std::move(setup)} {}

supervisor_t::~supervisor_t() {
  stop();
}

void supervisor_t::start(unsigned short engine_port, std::string certificate_path) {
  std::lock_guard control{control_};
  std::lock_guard lock{mutex_};
  if (config::webrtc.link_server_url.empty()) {
    status_ = status_t{};
    return;
  }
  if (thread_.joinable()) {
    return;
  }
  engine_port_ = engine_port;
  certificate_path_ = std::move(certificate_path);
  stop_ = false;
  wake_ = false;
  status_.state = state_e::connecting;
  try {
    thread_ = std::jthread{[this](std::stop_token token) { supervise(token); }};
  } catch (const std::system_error& e) {
    set_state_locked(state_e::stopped, std::string{"Could not start the link client: "} + e.what());
  }
}

void supervisor_t::stop() {
  std::lock_guard control{control_};
  {
    std::lock_guard lock{mutex_};
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  thread_ = std::jthread{};
}

status_t supervisor_t::status() {
  if (config::webrtc.link_server_url.empty()) {
    return {};
  }
  std::lock_guard lock{mutex_};
  return status_;
}

void supervisor_t::set_presence(std::string line) {
  {
    std::lock_guard lock{mutex_};
    if (line == presence_) {
      return;
    }
    presence_ = std::move(line);
    ++presence_generation_;
  }
  changed_.notify_all();
}

void supervisor_t::wake() {
  {
    std::lock_guard lock{mutex_};
    wake_ = true;
  }
  changed_.notify_all();
}

void supervisor_t::set_state(state_e state, std::string reason) {
  std::lock_guard lock{mutex_};
  set_state_locked(state, std::move(reason));
}

void supervisor_t::set_state_locked(state_e state, std::string reason) {
  if (state != status_.state) {
    TF_LOG(info) << "Kestrove link: " << to_string(state)
                 << (reason.empty() ? std::string{} : " (" + reason + ")");
  }
  status_.state = state;
  status_.reason = std::move(reason);
}

bool supervisor_t::wait_for_wake(std::int64_t milliseconds) {
  std::unique_lock lock{mutex_};
  const auto deadline = setup_.clock->now() + std::chrono::milliseconds{milliseconds};
  setup_.clock->wait_until(lock, changed_, deadline, [this] { return stop_ || wake_; });
  wake_ = false;
  return stop_;
}

bool supervisor_t::stopping() {
  std::lock_guard lock{mutex_};
  return stop_;
}

void supervisor_t::on_event(std::string_view line) {
  std::lock_guard lock{mutex_};
  const auto before = status_.state;
  if (!apply_event(status_, line) || status_.state == before) {
    return;
  }
  if (status_.state == state_e::online) {
    TF_LOG(info) << "Kestrove link: " << to_string(status_.state) << " at "
                 << logging::escaped(status_.public_url);
  } else {
    TF_LOG(info) << "Kestrove link: " << to_string(status_.state)
                 << (status_.reason.empty() ? std::string{} : " (" + status_.reason + ")");
  }
}

exit_decision_e decide_exit(int code, bool signalled) {
  // A signal's number is no exit status of the link client: a child ended by one (SIGINT sent
  // to the group, the system's SIGKILL, an internal failure's abort) is restarted like a crash.
  if (signalled) {
    return exit_decision_e::restarted;
  }
  using link_proto::exit_status_e;
  // A status is one byte: a larger or negative number is none of them.
  if (code < 0 || code > 0xFF) {
    return exit_decision_e::restarted;
  }
  switch (static_cast<exit_status_e>(code)) {
  case exit_status_e::refused:
    return exit_decision_e::rejected;
  case exit_status_e::configuration:
    return exit_decision_e::parked;
  case exit_status_e::ok:
  case exit_status_e::unreachable:
    break;
  }
  // Also a status this engine does not know.
  return exit_decision_e::restarted;
}

void supervisor_t::supervise(const std::stop_token& token) {
  platf::set_thread_name("link::supervise");
  int attempt = 0;
  while (!token.stop_requested() && !stopping()) {
    if (!file_present(setup_.program)) {
      set_state(state_e::missing_client,
                "tallowfen-link-client is not installed next to the engine");
      if (wait_for_wake(missing_client_wait_ms)) {
        break;
      }
      continue;
    }
    if (!file_present(config::webrtc.link_host_key)) {
      set_state(state_e::not_enrolled, "");
      if (wait_for_wake(not_enrolled_wait_ms)) {
        break;
      }
      continue;
    }
    const auto started = setup_.clock->now();
    const run_t run = run_once();
    std::int64_t wait_ms = parked_wait_ms;
    if (run.ending == ending_e::ended_by_us) {
      // Stopped, or woken for a new host key: the next child starts at once, from the first
      // step of the back-off.
      attempt = 0;
      continue;
    }
    if (run.ending == ending_e::exited) {
      switch (decide_exit(run.code, run.signalled)) {
      case exit_decision_e::rejected: {
        std::lock_guard lock{mutex_};
        set_state_locked(state_e::rejected, status_.reason);
        break;
      }
      case exit_decision_e::parked:
        set_state(state_e::stopped,
                  "The link client reported a configuration error; check link_server_url");
        break;
      case exit_decision_e::restarted:
        attempt = setup_.clock->now() - started > long_run ? 1 : attempt + 1;
        wait_ms = backoff(attempt, setup_.jitter());
        set_state(state_e::offline, std::string{"The link client exited ("} +
                                        (run.signalled ? "signal " : "code ") +
                                        std::to_string(run.code) + "); restarting in " +
                                        std::to_string(wait_ms) + " ms");
        break;
      }
    }
    // A failed start keeps the reason it set and parks like a configuration error.
    if (wait_for_wake(wait_ms)) {
      break;
    }
  }
}

supervisor_t::run_t supervisor_t::run_once() {
  std::vector<std::string> args;
  {
    std::lock_guard lock{mutex_};
    args = {"run",
            "--server",
            config::webrtc.link_server_url,
            "--key-file",
            config::webrtc.link_host_key,
            "--engine-port",
            std::to_string(engine_port_),
            "--engine-cert",
            certificate_path_,
            "--watch-stdin"};
    status_.host.clear();
    status_.public_url.clear();
  }
  const auto secret = links::new_child_secret();
  if (!secret) {
    set_state(state_e::stopped, "Could not start the link client: no random secret");
    return {ending_e::failed_start, link_proto::exit_code(link_proto::exit_status_e::configuration), false};
  }
  std::error_code ec;
  auto child = links::child_process_t::start(setup_.program, args, {}, ec,
                                             {std::string{secret_variable} + "=" + *secret});
  if (!child) {
    set_state(state_e::stopped, "Could not start the link client: " + ec.message());
    return {ending_e::failed_start, link_proto::exit_code(link_proto::exit_status_e::configuration), false};
  }
  publish_secret(*secret);
  set_state(state_e::connecting, "");
  std::thread out_reader;
  std::thread err_reader;
  try {
    out_reader = std::thread{[this, fd = child->stdout_fd()] {
      links::read_lines(fd, [this](std::string_view line) { on_event(line); });
    }};
    err_reader = std::thread{[fd = child->stderr_fd()] {
      links::read_lines(fd,
                        [](std::string_view line) { TF_LOG(debug) << "link client: " << line; });
    }};
  } catch (const std::system_error& e) {
    // Without its readers the child cannot be heard: end it and park as for a failed start.
    child->kill();
    child->wait();
    if (out_reader.joinable()) {
      out_reader.join();
    }
    publish_secret({});
    set_state(state_e::stopped, std::string{"Could not start the link client: "} + e.what());
    return {ending_e::failed_start, link_proto::exit_code(link_proto::exit_status_e::configuration), false};
  }

  bool ended_by_us = false;
  std::uint64_t written = 0; // the presence generation this child has
  while (child->running()) {
    std::unique_lock lock{mutex_};
    changed_.wait_for(lock, poll_interval,
                      [&] { return stop_ || wake_ || presence_generation_ != written; });
    if (stop_ || wake_) {
      wake_ = false;
      lock.unlock();
      links::end_child(*child);
      ended_by_us = true;
      break;
    }
    if (presence_generation_ != written) {
      std::string line = presence_;
      written = presence_generation_;
      lock.unlock();
      // A failed write means the child is going; its exit is handled below.
      if (!line.empty()) {
        child->write(line + "\n");
      }
    }
  }
  const links::exit_t exit = child->wait();
  publish_secret({});
  child->close_stdin();
  out_reader.join();
  err_reader.join();
  if (ended_by_us) {
    return {ending_e::ended_by_us, 0, false};
  }
  return {ending_e::exited, exit.code, exit.signalled};
}

supervisor_t& supervisor() {
  static supervisor_t instance{{client_path(), util::steady_wait_clock(), links::restart_jitter()}};
  return instance;
}

} // namespace detail

void start(unsigned short engine_port, std::string certificate_path) {
  detail::supervisor().start(engine_port, std::move(certificate_path));
}

void stop() {
  detail::supervisor().stop();
}

status_t status() {
  return detail::supervisor().status();
}

void set_presence(std::string line) {
  detail::supervisor().set_presence(std::move(line));
}

void wake() {
  detail::supervisor().wake();
}

} // namespace link_client
