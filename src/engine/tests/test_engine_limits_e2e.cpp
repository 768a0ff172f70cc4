// The engine process under a hostile peer on the network: thousands of held connections
// from one address, half-sent request heads from many, and unauthenticated requests
// announcing large bodies. The engine runs
// with a small descriptor limit (as a desktop session gives it), so that without its caps
// such a peer would use up every descriptor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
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
    // The host service's port comes up on a thread of its own.
    EXPECT_TRUE(test::wait_until_accepting(base, 90s)) << process.output();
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

// Connections that hold a request head half sent, as a slow attacker's do: plain ones on
// the HTTP port, over TLS on the local API's. Whatever the server closes is opened again,
// so the attack lasts past the server's head time-out.
class half_heads_t {
public:
  half_heads_t(int http_port, int tls_port) : http_port_{http_port}, tls_port_{tls_port} {
    ctx_ = SSL_CTX_new(TLS_client_method());
    thread_ = std::thread{[this] { run(); }};
  }
  ~half_heads_t() {
    stop_ = true;
    thread_.join();
    for (auto& held : held_) {
      drop(held);
    }
    SSL_CTX_free(ctx_);
  }
  // Connections open now, and how many rounds of the attack have run.
  std::size_t open() const { return open_; }
  std::size_t rounds() const { return rounds_; }

private:
  struct held_t {
    int fd = -1;
    SSL* ssl = nullptr;
  };
  static constexpr int first_address = 2, last_address = 21;
  // A little more than each address's share (18 at the engine's descriptor limit), so that
  // every share stays full while few connections are refused.
  static constexpr std::size_t per_address_and_port = 20;

  void run() {
    const std::string head = "GET /serverinfo HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    while (!stop_) {
      std::erase_if(held_, [this](held_t& held) {
        if (!closed(held.fd)) {
          return false;
        }
        origin_.erase(held.fd);
        drop(held);
        return true;
      });
      for (int a = first_address; a <= last_address && !stop_; ++a) {
        const auto from = "127.0.0." + std::to_string(a);
        for (const int port : {http_port_, tls_port_}) {
          std::size_t mine = 0;
          for (const auto& held : held_) {
            mine += origin_[held.fd] == std::make_pair(a, port) ? 1 : 0;
          }
          for (; mine < per_address_and_port && !stop_; ++mine) {
            held_t held{connect_from(from.c_str(), port)};
            if (held.fd < 0) {
              break;
            }
            timeval tv{1, 0};
            ::setsockopt(held.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ::setsockopt(held.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            bool sent = false;
            if (port == tls_port_) {
              held.ssl = SSL_new(ctx_);
              SSL_set_fd(held.ssl, held.fd);
              sent = SSL_connect(held.ssl) == 1 &&
                     SSL_write(held.ssl, head.data(), static_cast<int>(head.size())) > 0;
            } else {
              sent = ::send(held.fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            }
            if (!sent) {
              drop(held);
              break; // refused at once: this address's share is full
            }
            origin_[held.fd] = {a, port};
            held_.push_back(held);
          }
        }
      }
      open_ = held_.size();
      ++rounds_;
      std::this_thread::sleep_for(50ms);
    }
  }

  // Whether the server closed this connection (nothing it sends is expected).
  static bool closed(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) {
      return false;
    }
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }
  static void drop(held_t& held) {
    if (held.ssl) {
      SSL_free(held.ssl);
      held.ssl = nullptr;
    }
    if (held.fd >= 0) {
      ::close(held.fd);
      held.fd = -1;
    }
  }

  int http_port_, tls_port_;
  SSL_CTX* ctx_ = nullptr;
  std::vector<held_t> held_;
  std::map<int, std::pair<int, int>> origin_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> open_{0}, rounds_{0};
  std::thread thread_;
};

// Twenty addresses, each within its share, hold half-sent heads on both services; the
// desktop app's calls, a new lease and /serverinfo from the host itself all still succeed.
TEST(engine_limits_e2e, many_addresses_holding_half_sent_heads_leave_the_host_its_reserve) {
  std::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();
  limits_engine_t engine;
  half_heads_t attack{engine.base, engine.base + 1};
  // Full once the engine has turned some of them away; a few rounds after that.
  ASSERT_TRUE(engine.process.wait_for_output("http: connection limit reached on port", 60s))
      << engine.process.output();
  const auto rounds = attack.rounds();
  for (int i = 0; i < 600 && attack.rounds() < rounds + 3; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GT(attack.open(), 100u);

  const auto http = "http://127.0.0.1:" + std::to_string(engine.base) + "/serverinfo";
  for (int i = 0; i < 5; ++i) {
    const auto info = engine.curl("127.0.0.1", engine.api + "/api/app/info", true);
    EXPECT_TRUE(test::contains(info, "HTTP/1.1 200")) << i << ":\n" << info;
    const auto server = engine.curl("127.0.0.1", http);
    EXPECT_TRUE(test::contains(server, "HTTP/1.1 200")) << i << ":\n" << server;
  }
  const auto lease = test::shell_output("/usr/bin/python3 " + std::string{TF_SOURCE_DIR} +
                                        "/src/engine/tests/lease_client.py " +
                                        std::to_string(engine.base + 1) + " " +
                                        (engine.appdata / "app_token").string() + " beat 2>&1");
  EXPECT_TRUE(test::contains(lease, "handshake HTTP/1.1 101 Switching Protocols")) << lease;
  EXPECT_GT(attack.open(), 100u) << "the attack still holds its connections";
}

// Refused requests from one address, repeated, cost one line each kind a while: the lease
// without the app's token and the local API without credentials.
TEST(engine_limits_e2e, refused_strangers_cost_one_log_line_per_kind) {
  limits_engine_t engine;
  const std::string lease = "curl -sk -i -m 30 --interface 127.0.0.1 -H 'Upgrade: websocket' "
                            "-H 'Connection: Upgrade' -H 'Sec-WebSocket-Version: 13' "
                            "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' "
                            "-H 'Sec-WebSocket-Protocol: tallowfen-app-lease' " +
                            engine.api + "/api/app/lease 2>&1";
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(test::contains(test::shell_output(lease), "HTTP/1.1 401"));
    EXPECT_TRUE(test::contains(engine.curl("127.0.0.3", engine.api + "/api/apps"), "HTTP/1.1 307"));
  }
  // A line a kind and peer every 10 s: a machine slow enough to spread the refusals over more
  // than that gets one more line for each interval they reached into.
  const auto intervals = 1 + static_cast<std::size_t>((std::chrono::steady_clock::now() - began) / 10s);
  EXPECT_TRUE(engine.process.wait_for_output("App lease: [127.0.0.1] refused (401)", 30s));
  EXPECT_TRUE(engine.process.wait_for_output("Web UI: [127.0.0.3] -- not authorized", 30s));
  const auto out = engine.process.output();
  const auto count = [&](std::string_view text) {
    std::size_t n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  for (const auto* line : {"App lease: [127.0.0.1] refused (401)", "Web UI: [127.0.0.3] -- not authorized"}) {
    EXPECT_GE(count(line), 1u) << out;
    EXPECT_LE(count(line), intervals) << out;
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
