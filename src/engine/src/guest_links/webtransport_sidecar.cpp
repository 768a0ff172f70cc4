// The WebTransport sidecar's supervision: tallowfen-wt started beside the engine with a new
// secret each time, its ready line published until it ends, restarted with the link client's
// back-off, given up after it refuses its configuration.
#include "guest_links/webtransport_sidecar.h"


#include "config/config.h"
#include "core/logging.h"
#include "core/thread_name.h"
#include "guest/link_status.h"
#include "guest_links/child_secret.h"
#include "guest_links/detail/webtransport_supervisor.h"
#include "guest_links/presence.h"
#include "guest/player_link.h"
#include "guest/webtransport.h"

namespace webtransport {

namespace detail {

namespace {

using namespace std::chrono_literals;

constexpr auto poll_interval = 250ms;
constexpr auto missing_wait = 60s;
constexpr auto given_up_wait = std::chrono::milliseconds{86'400'000};
constexpr auto long_run = 60s;

void on_stdout_line(std::string_view line) {
  auto ready = parse_ready(line);
  if (!ready) {
    return;
  }
  const auto port = ready->port;
  const auto prefix = ready->cert_sha256.substr(0, 16);
  publish_ready(std::move(*ready));
  TF_LOG(info) << "WebTransport: browser play on UDP " << port << " (certificate " << prefix
               << "…)";
  player_link::refresh();
}

void on_stderr_line(std::string_view line) {
  TF_LOG(debug) << "tallowfen-wt: " << line;
}

} // namespace

supervisor_t::supervisor_t(std::filesystem::path program, std::shared_ptr<util::wait_clock_t> clock,
                           jitter_f jitter)
    : program_{std::move(program)}, clock_{std::move(clock)}, jitter_{std::move(jitter)} {
  // The module state must outlive this supervisor: its thread clears that state as it ends,
  // also when a process-wide instance is destroyed at exit.
  (void)webtransport::status();
}

supervisor_t::~supervisor_t() {
  stop();
}

void supervisor_t::start(std::uint16_t viewer_port, const std::string& viewer_cert_pem) {
  if (!config::webrtc.webtransport) {
    TF_LOG(info) << "WebTransport browser play is off (webtransport = disabled)";
    return;
  }
  auto cert_sha256 = player_link::cert_sha256(viewer_cert_pem);
  if (cert_sha256.empty()) {
    TF_LOG(error) << "WebTransport: the viewer certificate could not be read; browsers use WebRTC";
    return;
  }
  std::lock_guard lock{mutex_};
  if (thread_.joinable()) {
    return;
  }
  stopping_ = false;
  engine_port_ = viewer_port;
  engine_cert_sha256_ = std::move(cert_sha256);
  try {
    thread_ = std::jthread{[this](std::stop_token token) { supervise(std::move(token)); }};
  } catch (const std::system_error& e) {
    TF_LOG(error) << "WebTransport: could not start its supervisor: " << e.what();
  }
}

void supervisor_t::stop() {
  std::jthread thread;
  {
    std::lock_guard lock{mutex_};
    stopping_ = true;
    thread = std::move(thread_);
    // Asked under the mutex, so that a start right after cannot hide this stop from the
    // thread's predicates.
    thread.request_stop();
  }
  wake_.notify_all();
  if (thread.joinable()) {
    thread.join();
  }
}

bool supervisor_t::wait_for_stop(const std::stop_token& token, std::chrono::milliseconds time) {
  std::unique_lock lock{mutex_};
  return clock_->wait_until(lock, wake_, clock_->now() + time,
                            [&] { return stopping_ || token.stop_requested(); });
}

std::vector<std::string> supervisor_t::arguments() const {
  std::vector<std::string> args{"run",
                                "--port",
                                std::to_string(port()),
                                "--engine-port",
                                std::to_string(engine_port_),
                                "--engine-cert-sha256",
                                engine_cert_sha256_,
                                "--watch-stdin"};
  if (!config::brindlow.bind_address.empty()) {
    args.emplace_back("--bind");
    args.push_back(config::brindlow.bind_address);
  }
  return args;
}

bool supervisor_t::watch(links::child_process_t& child, const std::stop_token& token) {
  while (child.running()) {
    std::unique_lock lock{mutex_};
    if (clock_->wait_until(lock, wake_, clock_->now() + poll_interval,
                           [&] { return stopping_ || token.stop_requested(); })) {
      return true;
    }
  }
  return false;
}

supervisor_t::run_t supervisor_t::run_once(const std::stop_token& token) {
  const auto secret = links::new_child_secret();
  if (!secret) {
    TF_LOG(error) << "WebTransport: could not start tallowfen-wt: no random secret";
    return {end_e::failed_start, {}};
  }
  std::vector<std::string> args;
  {
    std::lock_guard lock{mutex_};
    args = arguments();
  }
  std::error_code ec;
  auto child = links::child_process_t::start(program_, args, {}, ec);
  if (!child) {
    TF_LOG(error) << "WebTransport: could not start tallowfen-wt: " << ec.message();
    return {end_e::failed_start, {}};
  }
  publish_secret(*secret);
  child->write(config_line(*secret) + "\n");

  std::thread out_reader;
  std::thread err_reader;
  const auto join_readers = [&] {
    for (auto* reader : {&out_reader, &err_reader}) {
      if (reader->joinable()) {
        reader->join();
      }
    }
  };
  const auto end_run = [&] {
    // The readers end with the sidecar's pipes; only then is the run's state cleared, so no
    // late ready line can outlive it.
    child->close_stdin();
    join_readers();
    clear_run();
    player_link::refresh();
  };
  try {
    out_reader = std::thread{[fd = child->stdout_fd()] { links::read_lines(fd, on_stdout_line); }};
    err_reader = std::thread{[fd = child->stderr_fd()] { links::read_lines(fd, on_stderr_line); }};
  } catch (const std::system_error& e) {
    links::end_child(*child);
    end_run();
    TF_LOG(error) << "WebTransport: could not start tallowfen-wt: " << e.what();
    return {end_e::failed_start, {}};
  }

  const bool stopped = watch(*child, token);
  const auto exit = stopped ? links::end_child(*child) : child->wait();
  end_run();
  return {stopped ? end_e::stopped : end_e::exited, exit};
}

void supervisor_t::supervise(std::stop_token token) {
  platf::set_thread_name("webtransport");
  int restarts = 0;
  bool missing_logged = false;
  while (!token.stop_requested()) {
    std::error_code ec;
    if (!std::filesystem::exists(program_, ec) || ec) {
      if (!missing_logged) {
        TF_LOG(info) << "WebTransport: " << program_.filename().string()
                     << " is not installed next to the engine; browsers use WebRTC";
        missing_logged = true;
      }
      if (wait_for_stop(token, missing_wait)) {
        return;
      }
      continue;
    }
    missing_logged = false;

    const auto started_at = clock_->now();
    const auto run = run_once(token);
    if (run.end == end_e::stopped) {
      return;
    }
    // A signalled end is no verdict of the sidecar's: SIGINT (2) must not read as a refusal.
    if (run.end == end_e::failed_start || (!run.exit.signalled && run.exit.code == 2)) {
      if (run.end == end_e::exited) {
        TF_LOG(error) << "WebTransport: tallowfen-wt refused its configuration; browsers use "
                         "WebRTC until the engine restarts";
      }
      wait_for_stop(token, given_up_wait);
      return;
    }
    restarts = clock_->now() - started_at > long_run ? 1 : restarts + 1;
    const auto delay = link_client::backoff(restarts, jitter_());
    TF_LOG(warning) << "WebTransport: tallowfen-wt exited ("
                    << (run.exit.signalled ? "signal " : "code ") << run.exit.code
                    << "); restarting in " << delay << " ms";
    if (wait_for_stop(token, std::chrono::milliseconds{delay})) {
      return;
    }
  }
}

} // namespace detail

namespace {

detail::supervisor_t& supervisor() {
  static detail::supervisor_t instance{sidecar_path(), util::steady_wait_clock(),
                                       links::restart_jitter()};
  return instance;
}

} // namespace

void start(std::uint16_t viewer_port, const std::string& viewer_cert_pem) {
  supervisor().start(viewer_port, viewer_cert_pem);
}

void stop() {
  supervisor().stop();
}

} // namespace webtransport
