// The engine process under a hostile peer on the network: thousands of held connections
// from one address, and unauthenticated requests announcing large bodies. The engine runs
// with a small descriptor limit (as a desktop session gives it), so that without its caps
// such a peer would use up every descriptor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "child_process.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

// A TCP connection from a chosen loopback address to 127.0.0.1; -1 when it failed.
int connect_from(const char* from, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    return -1;
  }
  return fd;
}

void raise_descriptor_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The engine's peak resident memory in KiB, from /proc.
long peak_rss_kib(pid_t pid) {
  std::ifstream status{"/proc/" + std::to_string(pid) + "/status"};
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

struct limits_engine_t {
  test::temp_dir_t home;
  int base = test::free_base_port();
  std::string api = "https://127.0.0.1:" + std::to_string(base + 1);
  fs::path appdata = home.path() / ".config" / "brindlow";
  // A desktop session's usual descriptor limit.
  test::child_process_t process{"/usr/bin/prlimit",
                                {"--nofile=1024:1024", TF_ENGINE_PATH,
                                 "port=" + std::to_string(base), "bind_address=127.0.0.1"},
                                {"HOME=" + home.path().string()},
                                home.path() / "engine.out"};
  std::string token;

  limits_engine_t() {
    EXPECT_TRUE(process.wait_for_output("Configuration UI available at", 90s)) << process.output();
    token = test::read_text(appdata / "app_token");
  }
  ~limits_engine_t() {
    process.signal(SIGINT);
    process.wait(60s);
  }
  // curl from a loopback address; as the desktop app when app is set.
  std::string curl(const std::string& from, const std::string& url, bool app = false) {
    std::string args = "curl -sk -i -m 30 --interface " + from + " ";
    if (app) {
      args += "-H 'X-Tallowfen-App-Token: " + token + "' ";
    }
    return test::shell_output(args + url + " 2>&1");
  }
};

TEST(engine_limits_e2e, one_address_holding_thousands_of_connections_shuts_out_nobody) {
  raise_descriptor_limit();
  limits_engine_t engine;
  std::vector<int> held;
  for (const int port : {engine.base, engine.base + 1}) {
    for (int i = 0; i < 2000; ++i) {
      if (const int fd = connect_from("127.0.0.2", port); fd >= 0) {
        held.push_back(fd);
      }
    }
  }
  EXPECT_GT(held.size(), 3000u);

  // The desktop app (127.0.0.1) and a player elsewhere are answered on both services.
  const auto http = "http://127.0.0.1:" + std::to_string(engine.base) + "/serverinfo";
  const struct {
    const char* from;
    std::string url;
    bool app;
    const char* status;
  } asks[] = {
      {"127.0.0.1", http, false, "HTTP/1.1 200"},
      {"127.0.0.3", http, false, "HTTP/1.1 200"},
      {"127.0.0.1", engine.api + "/api/app/info", true, "HTTP/1.1 200"},
      {"127.0.0.3", engine.api + "/api/apps", false, "HTTP/1.1 307"},
  };
  for (const auto& ask : asks) {
    const auto reply = engine.curl(ask.from, ask.url, ask.app);
    EXPECT_TRUE(test::contains(reply, ask.status))
        << ask.from << " " << ask.url << ":\n" << reply << "\n" << engine.process.output();
  }
  // The engine writes its log from a thread of its own, so the line may trail the replies.
  EXPECT_TRUE(engine.process.wait_for_output("http: connection limit reached on port", 30s))
      << engine.process.output();

  for (const int fd : held) {
    ::close(fd);
  }
}

// One unauthenticated TLS request that announces an 8 MiB body and sends all of it; the
// status line of the reply.
std::string post_unauthenticated(const std::string& from, int port) {
  const int fd = connect_from(from.c_str(), port);
  if (fd < 0) {
    return "no connection";
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string status;
  if (SSL_connect(ssl) == 1) {
    const std::string head = "POST /api/apps HTTP/1.1\r\nHost: x\r\nContent-Type: application/json"
                             "\r\nContent-Length: 8388608\r\n\r\n";
    SSL_write(ssl, head.data(), static_cast<int>(head.size()));
    // The whole body goes out as well; a refusal may arrive while it is still sending.
    const std::string chunk(64 * 1024, 'a');
    for (int sent = 0; sent < 128; ++sent) {
      if (SSL_write(ssl, chunk.data(), static_cast<int>(chunk.size())) <= 0) {
        break;
      }
    }
    char buffer[512];
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n > 0) {
      status.assign(buffer, static_cast<std::size_t>(n));
      status = status.substr(0, status.find("\r\n"));
    }
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return status;
}

// Without credentials no body is read, so sixty 8 MiB bodies leave the engine's memory flat.
TEST(engine_limits_e2e, unauthenticated_bodies_are_never_held) {
  std::signal(SIGPIPE, SIG_IGN); // a refused client may still be writing when the server closes
  limits_engine_t engine;
  std::this_thread::sleep_for(2s); // let start-up settle before the peak is read
  const auto before = peak_rss_kib(engine.process.pid());
  ASSERT_GT(before, 0);

  std::vector<std::thread> clients;
  std::vector<std::string> statuses(60);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    // From several addresses, each within its share of the connections.
    const auto from = "127.0.1." + std::to_string(1 + i % 10);
    clients.emplace_back(
        [&, i, from] { statuses[i] = post_unauthenticated(from, engine.base + 1); });
  }
  for (auto& c : clients) {
    c.join();
  }
  for (const auto& status : statuses) {
    EXPECT_EQ(status, "HTTP/1.1 307 Temporary Redirect"); // a fresh engine has no web user
  }
  // Reading the bodies would hold 480 MiB; the bound leaves room for everything else.
  const auto after = peak_rss_kib(engine.process.pid());
  EXPECT_LT(after - before, 128 * 1024) << before << " KiB before, " << after << " KiB after";
  EXPECT_TRUE(
      test::contains(engine.curl("127.0.0.1", engine.api + "/api/app/info", true), "HTTP/1.1 200"));
}

} // namespace
