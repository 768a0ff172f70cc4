// The client's TLS against `openssl s_server` requiring a client certificate (-Verify 1):
// the pinned host gets the request, any other certificate (also one a single byte apart) is
// refused before a request byte leaves, and old protocol versions are refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "certs.h"
#include "child_process.h"
#include "gs_http/client.h"

using namespace std::chrono_literals;
using namespace gs_http;

namespace {

// One s_server for one connection. Its standard input is a FIFO held open by the test, since
// s_server stops serving when its input ends.
class s_server_t {
public:
  s_server_t(const test::cert_files_t& server, std::vector<std::string> options) {
    const auto fifo = dir_.path() / "stdin";
    ::mkfifo(fifo.c_str(), 0600);
    fifo_fd_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    std::string command = "exec openssl s_server -accept 127.0.0.1:0 -naccept 1 -Verify 1 -cert '" +
                          server.cert.string() + "' -key '" + server.key.string() + "'";
    for (const auto& option : options) {
      command += " " + option;
    }
    process_.emplace("/bin/sh", std::vector<std::string>{"-c", command + " < \"$0\"", fifo.string()},
                     std::vector<std::string>{}, dir_.path() / "out");
    if (process_->wait_for_output("ACCEPT 127.0.0.1:", 20s)) {
      std::smatch m;
      const auto out = process_->output();
      if (std::regex_search(out, m, std::regex{"ACCEPT 127\\.0\\.0\\.1:([0-9]+)"})) {
        port_ = static_cast<std::uint16_t>(std::stoi(m[1].str()));
      }
    }
  }
  ~s_server_t() {
    if (fifo_fd_ >= 0) {
      ::close(fifo_fd_);
    }
  }

  std::uint16_t port() const { return port_; }
  // Everything s_server printed once it has ended (it serves one connection).
  std::string output_when_done() {
    if (!process_->wait(20s)) {
      process_->signal(SIGTERM);
      process_->wait(10s);
    }
    return process_->output();
  }

private:
  test::temp_dir_t dir_;
  int fifo_fd_ = -1;
  std::optional<test::child_process_t> process_;
  std::uint16_t port_ = 0;
};

struct peers_t {
  test::temp_dir_t dir;
  test::cert_files_t host = test::make_certificate(dir.path(), "host");
  test::cert_files_t player = test::make_certificate(dir.path(), "player");

  Result<HttpClient> client(std::uint16_t https_port, std::optional<std::string> pinned_pem,
                            std::optional<gs_http::ClientIdentity> identity = {}) const {
    std::optional<std::string_view> pin;
    if (pinned_pem) {
      pin = *pinned_pem;
    }
    return HttpClient::create(identity.value_or(player.identity()), {"127.0.0.1", 1, https_port},
                              pin);
  }
};

} // namespace

TEST(Tls, ThePinnedHostGetsTheRequestWithTheClientCertificate) {
  peers_t peers;
  for (const char* version : {"", "-tls1_2"}) {
    s_server_t server{peers.host, {"-www", version}};
    ASSERT_NE(server.port(), 0);
    auto client = peers.client(server.port(), peers.host.cert_pem());
    ASSERT_TRUE(client) << client.error();
    auto reply = client->tallowfen("GET", "/status", std::nullopt, 10000);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
    const auto out = server.output_when_done();
    EXPECT_NE(out.find("CN = player"), std::string::npos) << out; // the client certificate
  }
}

TEST(Tls, AnyOtherCertificateIsRefusedBeforeARequestByte) {
  peers_t peers;
  // The host's certificate with one byte of its signature changed: still a certificate, and
  // canonical DER, but not the one presented.
  auto der = peers.host.der();
  der.back() ^= 0x01;
  const auto one_byte_apart = test::pem_of(der);
  const auto stranger = test::make_certificate(peers.dir.path(), "stranger").cert_pem();

  for (const auto& pin : {one_byte_apart, stranger}) {
    s_server_t server{peers.host, {}};
    ASSERT_NE(server.port(), 0);
    auto client = peers.client(server.port(), pin);
    ASSERT_TRUE(client) << client.error();
    auto reply = client->tallowfen("GET", "/tallowfen/clips/x.mp4", std::nullopt, 10000);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().is_status(401));
    EXPECT_EQ(reply.error().text(), "Server certificate mismatch (401)");
    const auto out = server.output_when_done();
    EXPECT_NE(out.find("CN = player"), std::string::npos) << out; // the handshake completed
    EXPECT_EQ(out.find("GET"), std::string::npos) << out;
    EXPECT_EQ(out.find("tallowfen"), std::string::npos) << out;
  }
}

TEST(Tls, OldProtocolVersionsAreRefused) {
  peers_t peers;
  s_server_t server{peers.host, {"-tls1_1", "-cipher", "'DEFAULT:@SECLEVEL=0'"}};
  ASSERT_NE(server.port(), 0);
  auto client = peers.client(server.port(), peers.host.cert_pem());
  ASSERT_TRUE(client);
  auto reply = client->tallowfen("GET", "/x", std::nullopt, 10000);
  ASSERT_FALSE(reply);
  ASSERT_TRUE(reply.error().as_network()) << reply.error();
  EXPECT_EQ(reply.error().as_network()->kind, IoKind::ConnectionAborted);
  EXPECT_TRUE(reply.error().text().starts_with("TLS handshake failed: ")) << reply.error();
}

TEST(Tls, WithoutAPinOrAUsableIdentityNothingIsSent) {
  peers_t peers;
  auto unpinned = peers.client(47984, std::nullopt);
  ASSERT_TRUE(unpinned);
  auto reply = unpinned->tallowfen("GET", "/x", std::nullopt, 1000);
  ASSERT_FALSE(reply);
  ASSERT_TRUE(reply.error().as_message());
  EXPECT_EQ(reply.error().text(), "HTTPS needs a pinned host certificate");

  // An identity whose key does not read, or does not belong to its certificate.
  const auto other_key = test::make_certificate(peers.dir.path(), "other").key_pem();
  for (const auto& key : {std::string{"not a key"}, other_key}) {
    s_server_t server{peers.host, {}};
    ASSERT_NE(server.port(), 0);
    auto client = peers.client(server.port(), peers.host.cert_pem(),
                               ClientIdentity{peers.player.cert_pem(), key, "0123456789ABCDEF"});
    ASSERT_TRUE(client);
    reply = client->tallowfen("GET", "/x", std::nullopt, 10000);
    ASSERT_FALSE(reply);
    ASSERT_TRUE(reply.error().as_message()) << reply.error();
    EXPECT_TRUE(reply.error().text().starts_with("Client identity: ")) << reply.error();
    server.output_when_done();
  }
}
