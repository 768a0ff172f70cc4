// The host's endpoints measured in a network of the test's own, and the presence thread that
// publishes them with the certificate fingerprint and the WebTransport details.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <child_process.h>
#include <eventually.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/tests/test_crypto_tools.h"
#include "guest_links/detail/presence_thread.h"
#include "guest_links/presence.h"
#include "guest/player_link.h"
#include "guest/webtransport.h"
#include "testing/manual_wait_clock.h"

namespace {

using namespace std::chrono_literals;
using player_link::endpoint_t;

constexpr int base_port = 47989;

// A network namespace of this test process with one wired interface (IPv4 and a global IPv6
// address, a default route for each) and one in the tailnet range; the base port set for the
// endpoints' ports. Only the records it changed are restored: the namespace ends with the
// process.
class test_network_t {
public:
  static constexpr const char* lan = "10.213.0.2";
  static constexpr const char* ipv6 = "2001:db8::2";
  static constexpr const char* tailnet = "100.101.2.3";

  test_network_t() : saved_port_{config::brindlow.port} { config::brindlow.port = base_port; }
  ~test_network_t() { config::brindlow.port = saved_port_; }

  // Loopback only: none of the probes has a route.
  static bool enter() { return test::enter_loopback_namespace(); }

  static bool wire() {
    return sh("ip link add tfv0 type veth peer name tfv1") && sh("ip link set tfv0 up") &&
           sh("ip link set tfv1 up") && sh("ip addr add 10.213.0.2/24 dev tfv0") &&
           sh("ip -6 addr add 2001:db8::2/64 dev tfv0 nodad") &&
           sh("ip route add default via 10.213.0.1 dev tfv0") &&
           sh("ip -6 route add default via 2001:db8::1 dev tfv0") &&
           sh("ip link add tft0 type veth peer name tft1") && sh("ip link set tft0 up") &&
           sh("ip link set tft1 up") && sh("ip addr add 100.101.2.3/10 dev tft0");
  }

private:
  static bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

  int saved_port_;
};

std::vector<endpoint_t> wired_endpoints() {
  return {{"lan", test_network_t::lan, base_port - 5, base_port},
          {"tailscale", test_network_t::tailnet, base_port - 5, base_port},
          {"public", test_network_t::ipv6, base_port - 5, base_port}};
}

// A certificate made by the openssl tool, and its fingerprint by the same tool.
struct test_cert_t {
  std::string pem;
  std::string sha256;
};

test_cert_t make_cert(test::scratch_dir_t& dir, const std::string& name) {
  const auto cert = dir / (name + ".pem");
  EXPECT_EQ(test::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                      "-subj /CN=" +
                      name + " -days 30 -keyout " + (dir / (name + ".key")) + " -out " + cert +
                      " 2>/dev/null")
                .status,
            0);
  return {test::read_bytes(cert),
          test::run("openssl x509 -in " + cert + " -outform DER | sha256sum").out.substr(0, 64)};
}

// Collects the published lines; waits end with the condition or a generous failure bound.
class lines_t {
public:
  void add(std::string line) {
    {
      std::lock_guard lock{mutex_};
      lines_.push_back(nlohmann::json::parse(line));
    }
    cv_.notify_all();
  }
  // The count-th line (1-based), or null when it did not come.
  nlohmann::json wait_for(std::size_t count) {
    std::unique_lock lock{mutex_};
    cv_.wait_for(lock, 20s, [&] { return lines_.size() >= count; });
    return lines_.size() >= count ? lines_[count - 1] : nlohmann::json{};
  }
  std::size_t size() {
    std::lock_guard lock{mutex_};
    return lines_.size();
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> lines_;
};

// A clock that never reaches a deadline: a wait on it ends only when its owner is woken, so a
// refresh or stop that forgets to wake the thread leaves it waiting.
class still_clock_t final : public util::wait_clock_t {
public:
  time_point now() override { return time_point{}; }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point,
                  const std::function<bool()>& done) override {
    cv.wait(lock, done);
    return true;
  }
};

const webtransport::ready_t sidecar_ready{47991, std::string(64, 'c'), 1767225600};

TEST(Presence, CurrentEndpointsAreTheRoutesOfThisHost) {
  ASSERT_TRUE(test_network_t::enter());
  test_network_t network;
  // Every probe fails: no route to either probe, no tailnet, no UPnP.
  EXPECT_EQ(player_link::current_endpoints(), std::vector<endpoint_t>{});

  ASSERT_TRUE(test_network_t::wire());
  EXPECT_EQ(player_link::current_endpoints(), wired_endpoints());
  EXPECT_EQ(player_link::endpoints_json(player_link::current_endpoints()),
            nlohmann::json::parse(R"([
              {"kind":"lan","address":"10.213.0.2","https_port":47984,"http_port":47989},
              {"kind":"tailscale","address":"100.101.2.3","https_port":47984,"http_port":47989},
              {"kind":"public","address":"2001:db8::2","https_port":47984,"http_port":47989}])"));
}

TEST(Presence, ThreadPublishesFingerprintAndEndpointsAndRefreshesAtOnce) {
  ASSERT_TRUE(test_network_t::enter());
  test_network_t network;
  ASSERT_TRUE(test_network_t::wire());
  test::scratch_dir_t dir;
  const auto cert = make_cert(dir, "host");
  webtransport::clear_run();

  // The clock stands still: only refresh can bring a second line.
  auto clock = std::make_shared<still_clock_t>();
  lines_t lines;
  player_link::detail::presence_thread_t thread{
      [&] { return cert.pem; }, [&](std::string line) { lines.add(std::move(line)); }, clock};
  thread.start();

  const auto first = lines.wait_for(1);
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["type"], "presence");
  EXPECT_EQ(first["server_cert_sha256"], cert.sha256);
  EXPECT_EQ(first["endpoints"], player_link::endpoints_json(wired_endpoints()));
  EXPECT_FALSE(first.contains("webtransport"));

  // The sidecar became ready: its supervision asks for a new line.
  webtransport::publish_ready(sidecar_ready);
  thread.refresh();
  const auto second = lines.wait_for(2);
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(second["server_cert_sha256"], cert.sha256);
  EXPECT_EQ(second["endpoints"], first["endpoints"]);
  EXPECT_EQ(second["webtransport"], webtransport::presence_json(sidecar_ready));

  // The endpoints went to the WebTransport module too: a LAN browser gets the wired address.
  const auto guest = webtransport::current_guest_json("10.213.0.9");
  ASSERT_TRUE(guest.is_object());
  EXPECT_EQ(guest["urls"], nlohmann::json::array({"https://10.213.0.2:47991/tallowfen"}));

  // Stopping while the 30 s wait cannot end on its own.
  thread.stop();
  EXPECT_EQ(lines.size(), 2u);
  webtransport::clear_run();
}

TEST(Presence, ThreadRepublishesWhenThePeriodEnds) {
  test::scratch_dir_t dir;
  const auto cert = make_cert(dir, "host");
  auto clock = std::make_shared<test::manual_wait_clock_t>();
  lines_t lines;
  player_link::detail::presence_thread_t thread{
      [&] { return cert.pem; }, [&](std::string line) { lines.add(std::move(line)); }, clock};
  thread.start();
  ASSERT_TRUE(lines.wait_for(1).is_object());
  clock->flow();
  const auto later = lines.wait_for(3);
  ASSERT_TRUE(later.is_object());
  EXPECT_EQ(later["server_cert_sha256"], cert.sha256);
  thread.stop();
}

TEST(Presence, ThreadTakesTheCertificateOnceItIsInstalled) {
  test::scratch_dir_t dir;
  const auto cert = make_cert(dir, "host");
  const auto other = make_cert(dir, "other");
  std::mutex mutex;
  std::string installed; // what the host service has installed so far
  auto clock = std::make_shared<still_clock_t>();
  lines_t lines;
  player_link::detail::presence_thread_t thread{
      [&] {
        std::lock_guard lock{mutex};
        return installed;
      },
      [&](std::string line) { lines.add(std::move(line)); }, clock};
  thread.start();
  EXPECT_EQ(lines.wait_for(1)["server_cert_sha256"], "");

  {
    std::lock_guard lock{mutex};
    installed = cert.pem;
  }
  thread.refresh();
  EXPECT_EQ(lines.wait_for(2)["server_cert_sha256"], cert.sha256);

  // Once known, the fingerprint is kept for the thread's life.
  {
    std::lock_guard lock{mutex};
    installed = other.pem;
  }
  thread.refresh();
  EXPECT_EQ(lines.wait_for(3)["server_cert_sha256"], cert.sha256);
  thread.stop();

  // A new start takes the certificate afresh.
  thread.start();
  EXPECT_EQ(lines.wait_for(4)["server_cert_sha256"], other.sha256);
  thread.stop();
}

TEST(Presence, EngineThreadStartsRefreshesAndStops) {
  ASSERT_TRUE(test_network_t::enter());
  test_network_t network;
  ASSERT_TRUE(test_network_t::wire());
  test::scratch_dir_t dir;
  const auto cert = make_cert(dir, "host");
  webtransport::clear_run();
  webtransport::publish_ready(sidecar_ready);

  player_link::set_host_cert_source([&] { return cert.pem; });
  player_link::start();
  player_link::start(); // the viewer server starts it once; a second call changes nothing
  // The thread's endpoints reach the WebTransport module, where a LAN browser finds them.
  nlohmann::json guest;
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    guest = webtransport::current_guest_json("10.213.0.9");
    return guest.is_object();
  }));
  EXPECT_EQ(guest["urls"], nlohmann::json::array({"https://10.213.0.2:47991/tallowfen"}));
  player_link::refresh();
  player_link::stop();
  player_link::set_host_cert_source(nullptr);
  webtransport::clear_run();
}

} // namespace
