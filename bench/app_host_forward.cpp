// The desktop app's tfhost forwarding (token added, headers filtered, policy set, answer
// copied) of a small JSON answer and of a 4 MiB body, against the floor: the same requests
// sent straight to the same HTTPS server with the same pinned client; and a thumbnail cache
// hit. The server is a small Python HTTPS server started here on a loopback port.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/app_state.h"
#include "core/files.h"
#include "core/protocols.h"
#include "engine/engine.h"
#include "thumbnail/thumbnail.h"
#include "tls/fingerprint.h"
#include "tls/http_client.h"
#include "tls/tls.h"

namespace {

struct server_t {
  std::filesystem::path dir;
  pid_t pid = -1;
  std::uint16_t port = 0;
  tls::Fingerprint pin{};

  server_t() {
    char pattern[] = "/tmp/tf-bench-host-XXXXXX";
    dir = ::mkdtemp(pattern);
    const auto cert = dir / "cert.pem";
    const auto key = dir / "key.pem";
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                             "-days 2 -subj /CN=bench -keyout '" + key.string() + "' -out '" +
                             cert.string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      return;
    }
    pin = tls::pem_fingerprint(core::read_file(cert).value_or("")).value_or(tls::Fingerprint{});
    int fds[2];
    if (::pipe(fds) != 0) {
      return;
    }
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::execlp("python3", "python3", TF_HTTPS_ECHO, cert.c_str(), key.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') {
      line += c;
    }
    ::close(fds[0]);
    if (line.rfind("port ", 0) == 0) {
      port = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
    }
  }
  ~server_t() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port); }
};

server_t& server() {
  static server_t instance;
  return instance;
}

core::HostProtocol& protocol() {
  static core::HostProtocol instance = [] {
    core::HostProtocol p{std::make_shared<core::AppState>(), std::make_shared<thumbnail::Cache>()};
    p.state->set_engine(std::make_shared<engine::Engine>(
        server().port, server().dir / "token", tls::pinned_client(server().pin), std::string(64, 'c')));
    return p;
  }();
  return instance;
}

void forward(benchmark::State& state, const std::string& path) {
  if (server().port == 0) {
    state.SkipWithError("no HTTPS server");
    return;
  }
  const webshell::Request request{"GET", "tfhost://localhost" + path, {{"Accept", "*/*"}}, {}};
  // The panel's window reaches the whole engine; the main window only thumbnails and clips.
  if (const auto first = core::serve_host_request(protocol(), "panel", request); first.status != 200) {
    state.SkipWithError(("tfhost answered " + std::to_string(first.status)).c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = core::serve_host_request(protocol(), "panel", request);
    bytes += answer.body.size();
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void direct(benchmark::State& state, const std::string& path) {
  if (server().port == 0) {
    state.SkipWithError("no HTTPS server");
    return;
  }
  const auto client = tls::pinned_client(server().pin);
  tls::HttpRequest request;
  request.url = server().origin() + path;
  request.headers = {{"Accept", "*/*"}, {"X-Tallowfen-App-Token", std::string(64, 'c')}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = client->send(request);
    bytes += answer.response ? answer.response->body.size() : 0;
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void host_forward_small_json(benchmark::State& state) { forward(state, "/echo"); }
void direct_small_json(benchmark::State& state) { direct(state, "/echo"); }
void host_forward_4mib(benchmark::State& state) { forward(state, "/bytes?n=4194304"); }
void direct_4mib(benchmark::State& state) { direct(state, "/bytes?n=4194304"); }
BENCHMARK(host_forward_small_json)->UseRealTime();
BENCHMARK(direct_small_json)->UseRealTime();
BENCHMARK(host_forward_4mib)->UseRealTime();
BENCHMARK(direct_4mib)->UseRealTime();

// A thumbnail asked again within the second: parsing the query and the cache lookup.
void thumbnail_cache_hit(benchmark::State& state) {
  core::HostProtocol p{std::make_shared<core::AppState>(), std::make_shared<thumbnail::Cache>(),
                       [](const thumbnail::Key&, const thumbnail::DisplayChoice&) {
                         return std::optional<std::string>{std::string(24 * 1024, 'p')};
                       }};
  p.state->set_engine(std::make_shared<engine::Engine>(1, "/nonexistent", nullptr, std::string(64, 'c')));
  const webshell::Request request{"GET", "tfhost://localhost/_app/thumbnail?type=window&id=42&w=320", {}, {}};
  core::serve_host_request(p, "main", request); // the capture fills the cache
  for (auto _ : state) {
    auto answer = core::serve_host_request(p, "main", request);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(thumbnail_cache_hit);

// The floor of a hit: a copy of the thumbnail's bytes, which the answer carries.
void thumbnail_copy_floor(benchmark::State& state) {
  const std::string thumbnail(24 * 1024, 'p');
  for (auto _ : state) {
    std::string copy = thumbnail;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(thumbnail_copy_floor);

} // namespace

int main(int argc, char** argv) {
  bench::pairs_reporter_t reporter{{
      {"median per small JSON answer: through tfhost / straight to the server", "host_forward_small_json",
       "direct_small_json", "ns"},
      {"median per 4 MiB body: through tfhost / straight to the server", "host_forward_4mib", "direct_4mib",
       "ns"},
      {"median per thumbnail asked again: cache hit / copy of its bytes", "thumbnail_cache_hit",
       "thumbnail_copy_floor", "ns"},
  }};
  return bench::run_benchmarks(argc, argv, reporter);
}
