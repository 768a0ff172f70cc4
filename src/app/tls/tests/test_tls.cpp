// The pinned client and the certificate probe against openssl s_server, and the probe's own
// failures against loopback sockets that never connect or never answer.

#include "tls/tls.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A key, a current certificate "fresh.pem" and one that expired yesterday, "old.pem".
class TlsTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string d = m_dir.path().string() + "/";
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-subj /CN=fresh -keyout " + d + "key.pem -out " + d + "fresh.pem");
    run("openssl req -new -key " + d + "key.pem -subj /CN=old -out " + d + "old.csr");
    run("openssl x509 -req -in " + d + "old.csr -signkey " + d + "key.pem -days -1 -out " + d +
        "old.pem");
  }
  tls::Fingerprint pin(const std::string& name) const {
    return *tls::pem_fingerprint(slurp(m_dir.path() / name));
  }
  // openssl s_server on a free loopback port, answering GET with its status page.
  std::uint16_t serve(const std::string& cert, std::vector<std::string> extra = {}) {
    // Line-buffered, so its notes on each connection reach the log at once.
    std::vector<std::string> args = {"-oL", "/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-www",
                                     "-cert",    (m_dir.path() / cert).string(),
                                     "-key",     (m_dir.path() / "key.pem").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto log = m_dir.path() / ("server" + std::to_string(m_servers.size()) + ".log");
    m_servers.push_back(std::make_unique<test::child_process_t>(
        "/usr/bin/stdbuf", args, std::vector<std::string>{}, log));
    auto& server = *m_servers.back();
    if (!server.wait_for_output("ACCEPT 127.0.0.1:", 20s)) {
      return 0;
    }
    // The rest of the port line may still be arriving.
    for (int i = 0; i < 100; ++i) {
      const auto text = server.output();
      const auto at = text.find("ACCEPT 127.0.0.1:");
      const auto end = text.find('\n', at);
      if (end != std::string::npos) {
        return static_cast<std::uint16_t>(std::atoi(text.c_str() + at + 17));
      }
      usleep(20000);
    }
    return 0;
  }
  std::string server_output() const { return m_servers.back()->output(); }

  test::temp_dir_t m_dir;
  std::vector<std::unique_ptr<test::child_process_t>> m_servers;
};

tls::HttpResult get(const tls::Fingerprint& pin, std::uint16_t port) {
  tls::HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  return tls::pinned_client(pin)->send(request);
}

TEST_F(TlsTest, ThePinnedCertificatePassesEvenExpiredAndNoOtherDoes) {
  const auto port = serve("old.pem", {"-alpn", "h2,http/1.1"});
  ASSERT_NE(port, 0);
  const auto accepted = get(pin("old.pem"), port);
  ASSERT_TRUE(accepted.response) << (accepted.failure ? accepted.failure->describe() : "");
  EXPECT_EQ(accepted.response->status, 200);
  // The client offered HTTP/1.1 alone, so a server that prefers HTTP/2 cannot pick it.
  EXPECT_NE(server_output().find("ALPN protocols advertised by the client: http/1.1\n"),
            std::string::npos)
      << server_output();

  const auto refused = get(pin("fresh.pem"), port);
  ASSERT_FALSE(refused.response);
  EXPECT_EQ(refused.failure->kind, tls::FailureKind::tls);
  EXPECT_FALSE(refused.failure->after_connect);
  EXPECT_NE(refused.failure->describe().find("not the pinned one"), std::string::npos)
      << refused.failure->describe();
}

TEST_F(TlsTest, OnlyTls12And13AreSpoken) {
  const struct {
    std::vector<std::string> server;
    bool works;
  } cases[] = {
      {{"-tls1_3"}, true},
      {{"-tls1_2"}, true},
      {{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, false},
  };
  for (const auto& c : cases) {
    const auto port = serve("fresh.pem", c.server);
    ASSERT_NE(port, 0);
    EXPECT_EQ(static_cast<bool>(get(pin("fresh.pem"), port)), c.works) << c.server.front();
  }
}

TEST_F(TlsTest, TheProbeCapturesTheServersCertificate) {
  const auto port = serve("old.pem");
  ASSERT_NE(port, 0);
  auto capture = std::make_shared<tls::CaptureVerifier>();
  EXPECT_TRUE(capture->seen().empty());
  const auto failed = tls::probe_certificate("127.0.0.1", port, tls::config_with_verifier(capture));
  ASSERT_FALSE(failed) << failed->message;
  EXPECT_EQ(tls::der_fingerprint(capture->seen()), pin("old.pem"));

  // A pinned configuration of another certificate fails in the handshake.
  const auto refused = tls::probe_certificate("localhost", port, tls::pinned_config(pin("fresh.pem")));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, tls::ProbeFailure::tls);
  EXPECT_TRUE(refused->certificate_refused);
}

// A loopback listener that completes no handshake; with `fill`, also no more connections.
struct silent_listener_t {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  std::vector<int> fillers;
  std::uint16_t port = 0;
  explicit silent_listener_t(bool fill) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 0);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    // The accept queue holds one connection; once it is full the kernel drops new SYNs.
    for (int i = 0; fill && i < 3; ++i) {
      int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers.push_back(client);
      usleep(50000);
    }
  }
  silent_listener_t(const silent_listener_t&) = delete;
  silent_listener_t& operator=(const silent_listener_t&) = delete;
  ~silent_listener_t() { stop(); }
  void stop() {
    for (int client : fillers) {
      close(client);
    }
    fillers.clear();
    if (fd >= 0) {
      close(fd);
    }
    fd = -1;
  }
};

TEST(TlsProbe, ItsOwnFailures) {
  const auto config = tls::config_with_verifier(std::make_shared<tls::CaptureVerifier>());
  const tls::ProbeOptions quick{1000ms, 1000ms};
  for (const char* host : {"", "bad host", "a..b", "under/slash"}) {
    const auto failed = tls::probe_certificate(host, 443, config, quick);
    ASSERT_TRUE(failed) << host;
    EXPECT_EQ(failed->kind, tls::ProbeFailure::invalid_input);
    EXPECT_EQ(failed->message, "invalid host name");
  }

  silent_listener_t full(true);
  auto start = std::chrono::steady_clock::now();
  auto failed = tls::probe_certificate("127.0.0.1", full.port, config, quick);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, tls::ProbeFailure::timed_out);
  EXPECT_EQ(failed->message, "connection timed out");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);

  silent_listener_t mute(false);
  start = std::chrono::steady_clock::now();
  failed = tls::probe_certificate("127.0.0.1", mute.port, config, quick);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message, "TLS handshake timed out");
  EXPECT_FALSE(failed->certificate_refused);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);

  // Nobody listens any more: refused at once, with the system's own words.
  mute.stop();
  failed = tls::probe_certificate("127.0.0.1", mute.port, config, quick);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, tls::ProbeFailure::connect);
  EXPECT_EQ(failed->message, "Connection refused");
}

} // namespace
