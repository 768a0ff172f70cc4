// The network check and TURN credentials against a real TURN server (coturn) on loopback,
// with a shared secret, its two listening ports answering STUN.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "net/webrtc_netcheck.h"
#include "net/webrtc_transport_ice.h"

namespace webrtc_coturn_test {

using namespace std::chrono_literals;
using namespace webrtc_netcheck;
namespace wt = webrtc_transport;

constexpr const char* secret = "loopback-shared-secret";

std::string tool(const std::string& name) {
  std::string path = test::shell_output("command -v " + name);
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) {
    path.pop_back();
  }
  return path;
}

// A plain UDP socket on a loopback address and port, closed by its destructor.
class udp_socket_t {
public:
  udp_socket_t(bool ipv6, int port) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    int rc = -1;
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(static_cast<std::uint16_t>(port));
      rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    bound_ = rc == 0;
    timeval tv{0, 50000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~udp_socket_t() { ::close(fd_); }
  udp_socket_t(const udp_socket_t&) = delete;
  udp_socket_t& operator=(const udp_socket_t&) = delete;

  bool bound() const { return bound_; }
  // One datagram, or nothing within 50 ms.
  std::vector<std::uint8_t> receive() const {
    std::vector<std::uint8_t> buffer(1500);
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
  }
  bool send_to_v4(int port, std::span<const std::uint8_t> bytes) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a),
                    sizeof a) == static_cast<ssize_t>(bytes.size());
  }

private:
  int fd_ = -1;
  bool bound_ = false;
};

// A clock the check counts its time-out on: each reading moves it on by one step, so the
// check ends after a fixed number of its short waits whatever the real time.
class stepping_clock_t {
public:
  explicit stepping_clock_t(std::chrono::milliseconds step) : step_{step} {}
  std::chrono::steady_clock::time_point operator()() {
    return origin_ + step_ * reads_.fetch_add(1);
  }
  std::chrono::steady_clock::time_point peek() const { return origin_ + step_ * reads_.load(); }

private:
  std::chrono::steady_clock::time_point origin_{std::chrono::hours{1}};
  std::chrono::milliseconds step_;
  std::atomic<long> reads_{0};
};

class Coturn : public ::testing::Test {
protected:
  void SetUp() override {
    // The network check binds the viewer's ports on every address, as the viewer does: only
    // inside a network namespace of the test's own.
    if (!test::enter_loopback_namespace()) {
      GTEST_SKIP() << "the network check needs a network namespace of its own (run as root)";
    }
    const std::string server = tool("turnserver");
    if (server.empty()) {
      GTEST_FAIL() << "turnserver (Debian's coturn) is not installed";
    }
    base_ = test::free_base_port();
    turn_.emplace(
        server,
        std::vector<std::string>{
            "-n", "--no-cli", "--no-tls", "--no-dtls", "--listening-ip=127.0.0.1",
            "--listening-ip=::1", "--relay-ip=127.0.0.1",
            "--listening-port=" + std::to_string(base_),
            "--alt-listening-port=" + std::to_string(base_ + 1),
            "--relay-threads=1", "--use-auth-secret", std::string{"--static-auth-secret="} + secret,
            "--realm=tallowfen.test", "--allow-loopback-peers",
            "--db=" + (dir_.path() / "turndb").string(),
            "--pidfile=" + (dir_.path() / "turnserver.pid").string(), "--log-file=stdout",
            "--simple-log"},
        std::vector<std::string>{}, dir_.path() / "turnserver.log");
    // Ready once both ports answer a Binding request.
    for (const int port : {base_, base_ + 1}) {
      udp_socket_t probe{false, 0};
      const transaction_id_t id = new_transaction_id().value();
      bool answered = false;
      for (int i = 0; i < 200 && !answered; ++i) {
        probe.send_to_v4(port, binding_request(id));
        answered = parse_binding_response(probe.receive(), id).has_value();
      }
      ASSERT_TRUE(answered) << "coturn did not answer on " << port << ":\n" << turn_->output();
    }
  }
  void TearDown() override {
    if (turn_) {
      turn_->stop(5s);
    }
  }

  std::string stun_v4(int port) const { return "stun:127.0.0.1:" + std::to_string(port); }

  test::temp_dir_t dir_;
  int base_ = 0;
  std::optional<test::child_process_t> turn_;
};

TEST_F(Coturn, NetworkCheckVerdictAndItsProbes) {
  // A server that never answers, and one that must not be sent anything.
  udp_socket_t silent{false, base_ + 2};
  udp_socket_t tls_server{false, base_ + 3};
  ASSERT_TRUE(silent.bound() && tls_server.bound());
  stepping_clock_t clock{20ms};
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> asked;
  std::vector<std::vector<std::uint8_t>> silent_got;
  std::atomic<bool> done{false};
  std::thread listener{[&] {
    while (!done) {
      auto d = silent.receive();
      if (!d.empty()) {
        std::lock_guard lock{mutex};
        asked.push_back(clock.peek());
        silent_got.push_back(std::move(d));
      }
    }
  }};

  const auto config = wt::make_ice_config(
      stun_v4(base_) + "," + stun_v4(base_ + 1) + "," + stun_v4(base_ + 2) +
          ",stuns:127.0.0.1:" + std::to_string(base_ + 3) + ",stun:[::1]:" + std::to_string(base_),
      "", "", "", "");
  ASSERT_TRUE(config.warnings.empty());
  const auto start = clock.peek();
  const auto probes = run(config, static_cast<std::uint16_t>(base_ + 5),
                          static_cast<std::uint16_t>(base_ + 15), 1500ms, std::ref(clock));
  const auto end = clock.peek();
  // Datagrams already on their way still land.
  std::this_thread::sleep_for(100ms);
  done = true;
  listener.join();

  ASSERT_EQ(probes.size(), 10u);
  struct want_t {
    std::string server;
    bool ipv6;
    std::string error; // empty: answered
  };
  const std::string p = std::to_string(base_);
  const std::vector<want_t> wants = {
      {"stun:127.0.0.1:" + p, false, ""},
      {"stun:127.0.0.1:" + std::to_string(base_ + 1), false, ""},
      {"stun:127.0.0.1:" + std::to_string(base_ + 2), false, "No answer"},
      {"stuns:127.0.0.1:" + std::to_string(base_ + 3), false, "STUN over TLS is not tested"},
      {"stun:[::1]:" + p, false, "Could not resolve this server"},
      {"stun:127.0.0.1:" + p, true, "No IPv6 address for this server"},
      {"stun:127.0.0.1:" + std::to_string(base_ + 1), true, "No IPv6 address for this server"},
      {"stun:127.0.0.1:" + std::to_string(base_ + 2), true, "No IPv6 address for this server"},
      {"stuns:127.0.0.1:" + std::to_string(base_ + 3), true, "STUN over TLS is not tested"},
      {"stun:[::1]:" + p, true, ""},
  };
  for (std::size_t i = 0; i < wants.size(); ++i) {
    SCOPED_TRACE(std::to_string(i) + " " + wants[i].server);
    EXPECT_EQ(probes[i].server, wants[i].server);
    EXPECT_EQ(probes[i].ipv6, wants[i].ipv6);
    EXPECT_EQ(probes[i].error, wants[i].error);
    EXPECT_EQ(probes[i].mapped.has_value(), wants[i].error.empty());
  }
  // Both IPv4 servers saw the check's one IPv4 port, from the viewers' range.
  ASSERT_TRUE(probes[0].mapped && probes[1].mapped && probes[9].mapped);
  EXPECT_EQ(*probes[0].mapped, *probes[1].mapped);
  EXPECT_EQ(probes[0].mapped->address().to_string(), "127.0.0.1");
  EXPECT_GE(probes[0].mapped->port(), base_ + 5);
  EXPECT_LE(probes[0].mapped->port(), base_ + 15);
  EXPECT_EQ(probes[9].mapped->address().to_string(), "::1");
  EXPECT_TRUE(probes[0].rtt_ms.has_value());

  // The silent server was asked twice with the same request: at once, then after half the
  // time-out; the stuns: one never got a packet. The check ended by its time-out.
  ASSERT_EQ(silent_got.size(), 2u);
  EXPECT_EQ(silent_got[0], silent_got[1]);
  EXPECT_EQ(silent_got[0].size(), 20u);
  EXPECT_LT(asked[0] - start, 750ms);
  EXPECT_GE(asked[1] - start, 750ms);
  EXPECT_LT(asked[1] - start, 1500ms);
  EXPECT_TRUE(tls_server.receive().empty());
  EXPECT_GE(end - start, 1500ms);
  EXPECT_LT(end - start, 1700ms); // a few readings past it, not another wait

  const auto report = evaluate(probes);
  const auto json = to_json(probes, report);
  EXPECT_EQ(json["mapping"], "endpoint_independent");
  EXPECT_EQ(json["verdict"], "direct_likely");
  EXPECT_EQ(json["message"],
            "Direct connections likely. Guests on most networks connect straight to this PC.");
  EXPECT_EQ(json["public_ipv4"], nlohmann::json::array({"127.0.0.1"}));
  EXPECT_EQ(json["public_ipv6"], nlohmann::json::array({"::1"}));
  EXPECT_EQ(json["ipv6"], true);
  EXPECT_EQ(json["servers"][2], nlohmann::json({{"server", wants[2].server},
                                                {"family", "ipv4"},
                                                {"error", "No answer"}}));
  EXPECT_EQ(json["servers"][0]["port"], probes[0].mapped->port());
}

TEST_F(Coturn, HeldViewerPortRangeLeavesOnlyIpv6) {
  // The whole IPv4 range is taken; IPv6 sockets on the same ports are still free.
  udp_socket_t held_a{false, base_ + 5};
  udp_socket_t held_b{false, base_ + 6};
  ASSERT_TRUE(held_a.bound() && held_b.bound());
  stepping_clock_t clock{20ms};
  const auto config = wt::make_ice_config(
      stun_v4(base_) + ",stun:[::1]:" + std::to_string(base_ + 1), "", "", "", "");
  const auto probes = run(config, static_cast<std::uint16_t>(base_ + 5),
                          static_cast<std::uint16_t>(base_ + 6), 1500ms, std::ref(clock));
  ASSERT_EQ(probes.size(), 4u);
  const std::string no_port = "No free port in the viewer's UDP range for this address family";
  EXPECT_EQ(probes[0].error, no_port);
  EXPECT_EQ(probes[1].error, no_port);
  EXPECT_EQ(probes[2].error, "No IPv6 address for this server");
  EXPECT_EQ(probes[3].error, "");
  ASSERT_TRUE(probes[3].mapped);
  EXPECT_EQ(probes[3].mapped->address().to_string(), "::1");
  EXPECT_GE(probes[3].mapped->port(), base_ + 5);
  EXPECT_LE(probes[3].mapped->port(), base_ + 6);
  const auto json = to_json(probes, evaluate(probes));
  EXPECT_EQ(json["verdict"], "direct_likely");
  EXPECT_EQ(json["mapping"], "unknown");
}

// turnutils_uclient allocates relays with the given user and password and echoes through them.
std::optional<int> uclient(const test::temp_dir_t& dir, int port, const std::string& user,
                           const std::string& password, const std::string& log) {
  test::child_process_t client{tool("turnutils_uclient"),
                               {"-u", user, "-w", password, "-p", std::to_string(port), "-y",
                                "-n", "1", "-m", "1", "-l", "100", "127.0.0.1"},
                               {},
                               dir.path() / log};
  const auto status = client.wait(60s);
  if (!status) {
    client.stop(2s);
  }
  return status;
}

TEST_F(Coturn, RestCredentialsAllocateARelayUntilTheyExpire) {
  ASSERT_FALSE(tool("turnutils_uclient").empty()) << "turnutils_uclient is not installed";
  const auto config = wt::make_ice_config("", "turn:127.0.0.1:" + std::to_string(base_), "", "",
                                          secret);
  ASSERT_TRUE(config.turn_server);
  const auto now = std::chrono::system_clock::now();
  const auto [user, credential] = wt::turn_credentials(config, "g1", now);
  EXPECT_EQ(user.substr(user.find(':')), ":g1");
  EXPECT_EQ(uclient(dir_, base_, user, credential, "valid.log"), 0)
      << test::read_text(dir_.path() / "valid.log") << turn_->output();

  const auto [old_user, old_credential] =
      wt::turn_rest_credentials(secret, "g1", now - std::chrono::hours{1});
  EXPECT_NE(uclient(dir_, base_, old_user, old_credential, "expired.log"), 0);
  EXPECT_TRUE(test::contains(test::read_text(dir_.path() / "expired.log"),
                             "Cannot complete Allocation"));

  // A credential from another secret is refused as well.
  const auto [user2, forged] = wt::turn_rest_credentials("another-secret", "g1", now + 1h);
  EXPECT_NE(uclient(dir_, base_, user2, forged, "forged.log"), 0);
}

} // namespace webrtc_coturn_test
