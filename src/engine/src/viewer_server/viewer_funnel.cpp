// The tailnet tool's funnel status, asked at most once per 30 s and never waited on for more
// than 3 s.
#include "viewer_server/viewer_funnel.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/logging.h"
#include "guest_links/child_process.h"
#include "net/network.h"
#include "net/webrtc_transport_peer.h"
#include "viewer_server/viewer_guards.h"
#include "viewer_server/viewer_server.h"

namespace webrtc_viewer {

namespace {

constexpr auto cache_time = std::chrono::seconds{30};
constexpr auto query_time = std::chrono::seconds{3};
constexpr std::size_t output_cap = 4 * 1024 * 1024;
constexpr const char* bundled_tool = "/Applications/Tailscale.app/Contents/MacOS/Tailscale";

std::optional<std::filesystem::path> find_tool() {
  if (const char* path = std::getenv("PATH")) {
    std::string_view dirs{path};
    while (true) {
      const auto colon = dirs.find(':');
      const auto dir = dirs.substr(0, colon);
      if (!dir.empty()) {
        auto candidate = std::filesystem::path{std::string{dir}} / "tailscale";
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) &&
            ::access(candidate.c_str(), X_OK) == 0) {
          return candidate;
        }
      }
      if (colon == std::string_view::npos) {
        break;
      }
      dirs.remove_prefix(colon + 1);
    }
  }
  std::error_code ec;
  if (std::filesystem::exists(bundled_tool, ec)) {
    return std::filesystem::path{bundled_tool};
  }
  return std::nullopt;
}

// Reads fd to its end; false when the deadline came first or the output grew too large.
bool read_until(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
  char buffer[8192];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return false;
    }
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return true;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > output_cap) {
      return false;
    }
  }
}

// Waits for the child's end up to the deadline.
bool ended_by(links::child_process_t& child, std::chrono::steady_clock::time_point deadline) {
  while (child.running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  return true;
}

funnel_result_t query(std::uint16_t local_port) {
  const auto tool = find_tool();
  if (!tool) {
    return std::nullopt;
  }
  std::error_code ec;
  auto child = links::child_process_t::start(*tool, {"funnel", "status", "--json"},
                                             {.in = false, .out = true, .err = false}, ec);
  if (!child) {
    return std::nullopt;
  }
  // One deadline for the whole run: the tool's output and its exit.
  const auto deadline = std::chrono::steady_clock::now() + query_time;
  std::string text;
  if (!read_until(child->stdout_fd(), deadline, text) || !ended_by(*child, deadline)) {
    child->kill();
    return std::nullopt;
  }
  const auto status = nlohmann::json::parse(text, nullptr, false);
  if (status.is_discarded()) {
    return std::nullopt;
  }
  return webrtc_transport::funnel_endpoint(status, local_port);
}

funnel_cache_t& process_cache() {
  static funnel_cache_t cache{[] { return std::chrono::steady_clock::now(); }};
  return cache;
}

// One worker thread, made on first use, runs the queries one at a time; callers that come
// while one runs get its answer.
class worker_t {
public:
  void ask(std::function<void(funnel_result_t)> done) {
    {
      std::lock_guard lg{mutex_};
      waiting_.push_back(std::move(done));
      if (!thread_.joinable()) {
        thread_ = std::jthread{[this](std::stop_token stop) { run(stop); }};
      }
    }
    wake_.notify_one();
  }

private:
  void run(const std::stop_token& stop) {
    while (true) {
      std::vector<std::function<void(funnel_result_t)>> asked;
      {
        std::unique_lock ul{mutex_};
        if (!wake_.wait(ul, stop, [&] { return !waiting_.empty(); })) {
          return;
        }
        asked.swap(waiting_);
      }
      const auto result = funnel_endpoint();
      for (auto& done : asked) {
        done(result);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<std::function<void(funnel_result_t)>> waiting_;
  std::jthread thread_; // last: stopped and joined first
};

worker_t& worker() {
  static worker_t instance;
  return instance;
}

} // namespace

funnel_cache_t::funnel_cache_t(clock_t clock) : clock_{std::move(clock)} {}

funnel_result_t funnel_cache_t::get(std::uint16_t local_port) {
  std::lock_guard lg{mutex_};
  const auto now = clock_();
  if (queried_ && now - queried_at_ < cache_time) {
    return result_;
  }
  queried_at_ = now;
  queried_ = true;
  result_.reset();
  try {
    result_ = query(local_port);
  } catch (const std::exception& e) {
    TF_LOG(debug) << "WebRTC viewer: couldn't query Tailscale Funnel status: " << e.what();
    result_.reset();
  }
  return result_;
}

std::optional<funnel_result_t> funnel_cache_t::fresh() {
  std::unique_lock ul{mutex_, std::try_to_lock};
  if (!ul.owns_lock()) {
    return std::nullopt; // a query is running
  }
  if (queried_ && clock_() - queried_at_ < cache_time) {
    return result_;
  }
  return std::nullopt;
}

funnel_result_t funnel_endpoint() {
  return process_cache().get(port());
}

void funnel_endpoint_async(std::function<void(funnel_result_t)> done) {
  if (auto cached = process_cache().fresh()) {
    done(std::move(*cached));
    return;
  }
  worker().ask(std::move(done));
}

bool funnel_request_hook(const http_server::request_ptr& request, std::function<void()> resume) {
  // The guard's own rule for when the funnel address decides, so the two never drift apart.
  if (!funnel_decides(*request) || process_cache().fresh()) {
    return true;
  }
  worker().ask([resume = std::move(resume)](const funnel_result_t&) { resume(); });
  return false;
}

} // namespace webrtc_viewer
