// A 1 GB clip in locked memory served to one keep-alive client over loopback by 4 MiB byte
// ranges, each range streamed from the clip in bounded slices, against a memcpy of the same
// bytes in 4 MiB pieces in the same run, and against the loopback's own floor: the same ranges
// asked and answered by a bare blocking server that sends each one straight from the clip's
// memory in a single call.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "median_reporter.h"
#include "net/http_server.h"
#include "rewind_service/rewind_clip_export.h"
#include "rewind_service/rewind_service_state.h"

namespace {

constexpr std::size_t clip_size = 1'000'000'000;
constexpr std::size_t range_bytes = 4 * 1024 * 1024;
const std::string clip_id = "00112233445566778899aabbccddeeff";

// The clip in the service's list, saving to this computer on; null when it cannot be locked.
std::shared_ptr<rewind_track::clip_t> clip() {
  static const auto made = [] {
    auto c = std::make_shared<rewind_track::clip_t>();
    c->id = clip_id;
    if (!c->mp4.reserve(clip_size)) {
      return std::shared_ptr<rewind_track::clip_t>{};
    }
    c->mp4.size = clip_size;
    for (std::size_t i = 0; i < clip_size; i += 4096) {
      c->mp4.data[i] = static_cast<std::uint8_t>(i >> 12);
    }
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    s.settings = {};
    s.settings.save_local = true;
    s.settings_loaded = true;
    s.clips.clear();
    s.clips.push_back(c);
    return c;
  }();
  return made;
}

// The download route's shape, on a server of its own thread.
class server_t {
public:
  server_t() {
    http_server::options_t options;
    options.address = "127.0.0.1";
    auto made = http_server::server_t::create(options);
    server_ = std::move(made.first);
    server_->resource("GET", "^/clip\\.mp4$", [](auto response, auto request) {
      auto code = rewind_track::save_error_e::none;
      std::string error;
      auto range = rewind_track::clip_mp4(clip_id, request->header("Range").value_or(""), false,
                                          code, error);
      if (!range) {
        response->write(500, error, {}, false);
        return;
      }
      rewind_track::send_clip_range(response, std::move(*range),
                                    {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}},
                                    {{"Accept-Ranges", "bytes"}});
    });
    server_->bind();
    thread_ = std::thread{[this] { server_->run(); }};
  }
  ~server_t() {
    server_->stop();
    thread_.join();
  }
  std::uint16_t port() const { return server_->port(); }

private:
  std::unique_ptr<http_server::server_t> server_;
  std::thread thread_;
};

// One range over the open connection into out; false on any failure.
bool fetch_range(int fd, std::size_t first, std::vector<char>& out, std::string& ahead) {
  const std::size_t last = std::min(first + range_bytes, clip_size) - 1;
  const std::string ask =
      "GET /clip.mp4 HTTP/1.1\r\nHost: x\r\nRange: bytes=" + std::to_string(first) + "-" +
      std::to_string(last) + "\r\n\r\n";
  if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) {
    return false;
  }
  char buf[4096];
  std::size_t end;
  while ((end = ahead.find("\r\n\r\n")) == std::string::npos) {
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      return false;
    }
    ahead.append(buf, static_cast<std::size_t>(n));
  }
  if (ahead.compare(0, 12, "HTTP/1.1 206") != 0) {
    return false;
  }
  const std::size_t want = last - first + 1;
  std::size_t have = std::min(want, ahead.size() - end - 4);
  std::memcpy(out.data(), ahead.data() + end + 4, have);
  ahead.erase(0, end + 4 + have);
  while (have < want) {
    const auto n = ::recv(fd, out.data() + have, want - have, 0);
    if (n <= 0) {
      return false;
    }
    have += static_cast<std::size_t>(n);
  }
  return true;
}

void serve_by_ranges(benchmark::State& state) {
  if (!clip()) {
    state.SkipWithError("1 GB of memory could not be locked");
    return;
  }
  server_t server;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(server.port());
  ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    state.SkipWithError("no connection to the server");
    ::close(fd);
    return;
  }
  std::vector<char> out(range_bytes);
  std::string ahead;
  for (auto _ : state) {
    for (std::size_t first = 0; first < clip_size; first += range_bytes) {
      if (!fetch_range(fd, first, out, ahead)) {
        state.SkipWithError("a range failed");
        break;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * clip_size));
}
BENCHMARK(serve_by_ranges)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of any server on this connection: reads a request head, sends a 206 head and the
// range from the clip's memory with one blocking send, until the client hangs up.
void serve_bare(int listener, const std::uint8_t* clip_bytes) {
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) {
    return;
  }
  std::string ahead;
  char buf[4096];
  for (;;) {
    std::size_t end;
    while ((end = ahead.find("\r\n\r\n")) == std::string::npos) {
      const auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      ahead.append(buf, static_cast<std::size_t>(n));
    }
    const auto at = ahead.find("bytes=");
    std::size_t first = 0, last = 0;
    if (at == std::string::npos || std::sscanf(ahead.c_str() + at, "bytes=%zu-%zu", &first, &last) != 2 ||
        last < first || last >= clip_size) {
      ::close(fd);
      return;
    }
    ahead.erase(0, end + 4);
    const std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Length: " +
                             std::to_string(last - first + 1) + "\r\n\r\n";
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_MORE) != static_cast<ssize_t>(head.size())) {
      ::close(fd);
      return;
    }
    for (std::size_t sent = first; sent <= last;) {
      const auto n = ::send(fd, clip_bytes + sent, last + 1 - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      sent += static_cast<std::size_t>(n);
    }
  }
}

void loopback_floor_by_ranges(benchmark::State& state) {
  const auto c = clip();
  if (!c) {
    state.SkipWithError("1 GB of memory could not be locked");
    return;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
  socklen_t length = sizeof target;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&target), &length) != 0) {
    state.SkipWithError("no listener");
    ::close(listener);
    return;
  }
  std::thread server{[&] { serve_bare(listener, c->mp4.data); }};
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::shutdown(listener, SHUT_RDWR);
  }
  std::vector<char> out(range_bytes);
  std::string ahead;
  for (auto _ : state) {
    for (std::size_t first = 0; first < clip_size; first += range_bytes) {
      if (!fetch_range(fd, first, out, ahead)) {
        state.SkipWithError("a range failed");
        break;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  ::close(fd);
  server.join();
  ::close(listener);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * clip_size));
}
BENCHMARK(loopback_floor_by_ranges)->Unit(benchmark::kMillisecond)->UseRealTime();

void memcpy_by_ranges(benchmark::State& state) {
  const auto c = clip();
  if (!c) {
    state.SkipWithError("1 GB of memory could not be locked");
    return;
  }
  std::vector<char> out(range_bytes);
  for (auto _ : state) {
    for (std::size_t first = 0; first < clip_size; first += range_bytes) {
      std::memcpy(out.data(), c->mp4.data + first, std::min(range_bytes, clip_size - first));
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * clip_size));
}
BENCHMARK(memcpy_by_ranges)->Unit(benchmark::kMillisecond)->UseRealTime();

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per 1 GB clip in 4 MiB ranges: the loopback's floor / memcpy",
                "loopback_floor_by_ranges/", "memcpy_by_ranges/", "ms");
    print_ratio("median per 1 GB clip in 4 MiB ranges: served over loopback / the loopback's floor",
                "serve_by_ranges/", "loopback_floor_by_ranges/", "ms");
    print_ratio("median per 1 GB clip in 4 MiB ranges: served over loopback / memcpy",
                "serve_by_ranges/", "memcpy_by_ranges/", "ms");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
