// The RTSP server over real loopback sockets: framing, limits, the AES-GCM envelope, dispatch
// and the replies a client sees.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "config/config.h"
#include "core/globals.h"
#include "testing/log_capture.h"
#include "core/logging.h"
#include "stream/rtsp_envelope.h"
#include "stream/rtsp_server.h"
#include "stream/tests/stream_test_support.h"

namespace {

using namespace std::literals;
using namespace rtsp_stream;

const crypto::aes_t rtsp_key{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// Log records seen by the observer, in order; contains() matches a severity and a part of
// the message.
struct log_capture_t : test::log_capture_t {
  bool contains(int severity, std::string_view text) const { return has(severity, text); }
};

// A blocking client with a receive time-out, so that a broken server fails the test instead
// of hanging it.
class client_t {
public:
  explicit client_t(std::uint16_t port, const char* from = nullptr) : sock_{io_} {
    if (from) {
      sock_.open(tcp::v4());
      sock_.bind(tcp::endpoint(asio::ip::make_address(from), 0));
    }
    sock_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    sock_.set_option(tcp::no_delay{true});
    timeval tv{20, 0};
    setsockopt(sock_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  void send(std::string_view bytes) {
    asio::write(sock_, asio::buffer(bytes.data(), bytes.size()));
  }
  void send(const std::vector<std::uint8_t>& bytes) { asio::write(sock_, asio::buffer(bytes)); }
  // Everything until the server closes (or the time-out).
  std::string read_all() {
    std::string out;
    char buf[4096];
    while (true) {
      const ssize_t n = ::recv(sock_.native_handle(), buf, sizeof(buf), 0);
      if (n <= 0) {
        // A close with our request still unread reaches us as a reset rather than an EOF.
        eof_ = n == 0 || errno == ECONNRESET;
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  bool closed_by_peer() const { return eof_; }

private:
  asio::io_context io_;
  tcp::socket sock_;
  bool eof_ = false;
};

class RtspServer : public ::testing::Test {
protected:
  struct seen_t {
    std::string command;
    std::string payload;
    int cseq;
  };

  void SetUp() override {
    mail::man = std::make_shared<safe::mail_raw_t>();
    config::brindlow.bind_address = "127.0.0.1";
    config::brindlow.address_family = "ipv4";

    // A command that records what it got and answers 200 with the CSeq.
    server_.cmd_map.emplace("OPTIONS", [this](rtsp_server_t*, tcp::socket& sock,
                                              launch_session_t& session, msg_t&& req) {
      {
        std::lock_guard lg{mutex_};
        seen_.push_back({req->message.request.command,
                         req->payload ? std::string(req->payload, req->payloadLength) : "",
                         req->sequenceNumber});
      }
      cv_.notify_all();
      const std::string cseq = std::to_string(req->sequenceNumber);
      OPTION_ITEM item{0, const_cast<char*>("CSeq"), const_cast<char*>(cseq.c_str()), nullptr};
      respond(sock, session, &item, 200, "OK", req->sequenceNumber, {});
    });
    server_.cmd_map.emplace("THROW", [](rtsp_server_t*, tcp::socket&, launch_session_t&, msg_t&&) {
      throw std::runtime_error("boom");
    });

    server_.request_timeout = request_timeout_;
    server_.connection_caps = connection_caps_;
    error_code ec;
    ASSERT_EQ(server_.bind(net::ipv4, 0, ec), 0) << ec.message();
    port_ = server_.local_port();
    ASSERT_NE(port_, 0);
    server_.start_handler(shutdown_);
  }

  void TearDown() override {
    shutdown_->raise(true);
    server_.stop();
  }

  std::shared_ptr<launch_session_t> pending(bool encrypted = false) {
    auto session = std::make_shared<launch_session_t>();
    session->id = 1;
    session->unique_id = "test-client";
    session->stream_key = rtsp_key;
    if (encrypted) {
      session->rtsp_cipher.emplace(rtsp_key, false);
    }
    server_.launch_event.raise(session);
    return session;
  }

  std::vector<seen_t> seen() {
    std::lock_guard lg{mutex_};
    return seen_;
  }

  static std::string options_request(int cseq, std::string_view extra = {}) {
    return "OPTIONS rtsp://127.0.0.1:48010 RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" +
           std::string(extra) + "\r\n";
  }

  // Opens a host envelope: (sequence, plaintext), or sequence 0 when it does not verify.
  static std::pair<std::uint32_t, std::string> open_reply(const std::string& bytes) {
    if (bytes.size() < envelope::header_size) {
      return {0, {}};
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto header = envelope::parse_header(std::span(p, bytes.size()));
    crypto::cipher::gcm_t cipher(rtsp_key, false);
    std::vector<std::uint8_t> plain;
    if (!header.encrypted || header.length != bytes.size() - envelope::header_size ||
        cipher.decrypt(std::string_view(bytes).substr(8), plain,
                       envelope::make_iv(header.sequence, envelope::direction_e::from_host)) != 0) {
      return {0, {}};
    }
    return {header.sequence, std::string(plain.begin(), plain.end())};
  }

  static std::vector<std::uint8_t> client_envelope(std::uint32_t seq, std::string_view text) {
    crypto::cipher::gcm_t cipher(rtsp_key, false);
    return envelope::seal(cipher, seq, text, {}, envelope::direction_e::from_client);
  }

  std::chrono::milliseconds request_timeout_ = default_request_timeout;
  net::connection_caps_t connection_caps_ = net::default_connection_caps();
  log_capture_t logs_;
  rtsp_server_t server_;
  std::shared_ptr<safe::event_t<bool>> shutdown_ = std::make_shared<safe::event_t<bool>>();
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<seen_t> seen_;
};

const std::string bad_request = "RTSP/1.0 400 BAD REQUEST\r\n\r\n";
const std::string not_found = "RTSP/1.0 404 NOT FOUND\r\n\r\n";

TEST_F(RtspServer, AnswersAPlainRequestAndLogsTheExchange) {
  pending();
  client_t c(port_);
  c.send(options_request(1));
  EXPECT_EQ(c.read_all(), "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
  EXPECT_TRUE(c.closed_by_peer());
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].cseq, 1);
  EXPECT_TRUE(logs_.contains(debug.severity, "command :: OPTIONS"));
  EXPECT_TRUE(logs_.contains(debug.severity, "---Begin Response---"));
}

TEST_F(RtspServer, RequestOf2048BytesIsServedOneMoreIsRefused) {
  pending();
  const std::string head = options_request(2);
  // Pad with a header so that the empty line ends exactly at byte 2048.
  const std::size_t pad = 2048 - head.size() - std::strlen("X-Pad: \r\n");
  const std::string exact = options_request(2, "X-Pad: " + std::string(pad, 'a') + "\r\n");
  ASSERT_EQ(exact.size(), 2048u);
  {
    client_t c(port_);
    c.send(exact);
    EXPECT_EQ(c.read_all(), "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n");
  }
  {
    const std::string over = options_request(3, "X-Pad: " + std::string(pad + 1, 'a') + "\r\n");
    client_t c(port_);
    c.send(over);
    EXPECT_EQ(c.read_all(), bad_request);
    EXPECT_TRUE(logs_.contains(error.severity, "Exceeded maximum rtsp packet size: 2048"));
  }
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(RtspServer, HeaderEndSplitAcrossReads) {
  pending();
  client_t c(port_);
  const std::string text = options_request(4);
  c.send(text.substr(0, text.size() - 1)); // ends in CR LF CR
  std::this_thread::sleep_for(100ms);
  c.send(text.substr(text.size() - 1)); // the last LF
  EXPECT_EQ(c.read_all(), "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n");
}

TEST_F(RtspServer, ContentLengthBodies) {
  pending();
  {
    // A body of 10 announced bytes in two parts is dispatched once, whole.
    client_t c(port_);
    c.send(options_request(5, "Content-length: 10\r\n") + "01234");
    std::this_thread::sleep_for(100ms);
    c.send("56789"s);
    EXPECT_EQ(c.read_all(), "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n");
  }
  {
    // Three extra bytes are kept, with a warning.
    client_t c(port_);
    c.send(options_request(6, "Content-length: 10\r\n") + "0123456789abc");
    c.read_all();
  }
  {
    // "Content-Length" is not the header this server reads: dispatched at the header end.
    client_t c(port_);
    c.send(options_request(7, "Content-Length: 10\r\n"));
    EXPECT_EQ(c.read_all(), "RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n");
  }
  const auto s = seen();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].payload, "0123456789");
  EXPECT_EQ(s[1].payload, "0123456789abc");
  EXPECT_EQ(s[2].payload, "");
  EXPECT_TRUE(logs_.contains(warning.severity, "(end - socket->crlf) > content_length -- 13 > 10"));
  EXPECT_TRUE(logs_.contains(debug.severity, "Found Content-Length: 10 bytes"));
}

TEST_F(RtspServer, RefusalsAndUnknownCommands) {
  pending();
  struct case_t {
    const char* name;
    std::string request;
    std::string reply;
  };
  const case_t cases[] = {
      {"lower-case command", "options rtsp://x RTSP/1.0\r\nCSeq: 8\r\n\r\n", not_found},
      {"unknown command", "TEARDOWN rtsp://x RTSP/1.0\r\nCSeq: 9\r\n\r\n", not_found},
      {"a response", "RTSP/1.0 200 OK\r\nCSeq: 10\r\n\r\n", bad_request},
      {"malformed header", "OPTIONS rtsp://x RTSP/1.0\r\nno colon here\r\n\r\n", bad_request},
      {"wrong protocol", "OPTIONS rtsp://x RTSP/2.0\r\n\r\n", bad_request},
      {"throwing command", "THROW rtsp://x RTSP/1.0\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    client_t client(port_);
    client.send(c.request);
    EXPECT_EQ(client.read_all(), c.reply) << c.name;
    EXPECT_TRUE(client.closed_by_peer()) << c.name;
  }
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(logs_.contains(warning.severity, "RTSP: refusing a message that is not a request"));
  EXPECT_TRUE(logs_.contains(error.severity, "Malformed RTSP message: [-2]"));
  EXPECT_TRUE(logs_.contains(error.severity, "RTSP: request failed: boom"));
}

TEST_F(RtspServer, OnlyTheFirstRequestOfAConnectionIsAnswered) {
  pending();
  client_t c(port_);
  c.send(options_request(11) + options_request(12));
  // The second request arrives with the first and is kept as the first one's body.
  EXPECT_EQ(c.read_all(), "RTSP/1.0 200 OK\r\nCSeq: 11\r\n\r\n");
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(RtspServer, NoPendingLaunchSessionClosesSilently) {
  client_t c(port_);
  c.send(options_request(13));
  EXPECT_EQ(c.read_all(), "");
  EXPECT_TRUE(c.closed_by_peer());
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(logs_.contains(debug.severity, "No pending session for incoming RTSP connection"));
}

TEST_F(RtspServer, EncryptedRequestAndReplies) {
  auto session = pending(true);
  {
    client_t c(port_);
    c.send(client_envelope(77, options_request(14)));
    const auto [seq, text] = open_reply(c.read_all());
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(text, "RTSP/1.0 200 OK\r\nCSeq: 14\r\n\r\n");
  }
  {
    // Plain text on an encrypted launch session: refused, in an envelope.
    client_t c(port_);
    c.send(options_request(15));
    const auto [seq, text] = open_reply(c.read_all());
    EXPECT_EQ(seq, 2u);
    EXPECT_EQ(text, bad_request);
    EXPECT_TRUE(logs_.contains(error.severity, "Rejecting unencrypted RTSP message"));
  }
  {
    // A tampered tag: refused, and the reply counter still advances.
    auto env = client_envelope(78, options_request(16));
    env[10] ^= 0x01;
    client_t c(port_);
    c.send(env);
    const auto [seq, text] = open_reply(c.read_all());
    EXPECT_EQ(seq, 3u);
    EXPECT_EQ(text, bad_request);
    EXPECT_TRUE(logs_.contains(error.severity, "Failed to verify RTSP message tag"));
  }
  EXPECT_EQ(session->rtsp_iv_counter, 3u);
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(RtspServer, EnvelopeLengthLimit) {
  pending(true);
  {
    // 2023 bytes of cipher text fit behind the 24-byte header; the request is served.
    const std::string head = options_request(17);
    const std::string text =
        options_request(17, "X-Pad: " + std::string(2023 - head.size() - 9, 'a') + "\r\n");
    ASSERT_EQ(text.size(), 2023u);
    client_t c(port_);
    c.send(client_envelope(1, text));
    EXPECT_EQ(open_reply(c.read_all()).second, "RTSP/1.0 200 OK\r\nCSeq: 17\r\n\r\n");
  }
  {
    // An envelope announcing 2024 bytes is refused from its header alone.
    std::vector<std::uint8_t> header(envelope::header_size, 0);
    const std::uint32_t word = envelope::encrypted_bit | 2024;
    header[0] = static_cast<std::uint8_t>(word >> 24);
    header[1] = static_cast<std::uint8_t>(word >> 16);
    header[2] = static_cast<std::uint8_t>(word >> 8);
    header[3] = static_cast<std::uint8_t>(word);
    client_t c(port_);
    c.send(header);
    EXPECT_EQ(open_reply(c.read_all()).second, bad_request);
  }
  EXPECT_EQ(seen().size(), 1u);
}

class RtspServerShortTimeout : public RtspServer {
protected:
  RtspServerShortTimeout() { request_timeout_ = 500ms; }
};

// A client that sends nothing, or trickles, is dropped after the request time-out, and the
// server keeps serving others meanwhile.
TEST_F(RtspServerShortTimeout, SilentAndSlowClientsTimeOut) {
  pending();
  client_t silent(port_);
  client_t slow(port_);
  slow.send("OPTIONS rtsp://x RTSP/1.0\r\n"s);
  std::thread trickle([&] {
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(100ms);
      try {
        slow.send("X: y\r\n"s);
      } catch (...) {
        return;
      }
    }
  });
  {
    client_t other(port_);
    other.send(options_request(18));
    EXPECT_EQ(other.read_all(), "RTSP/1.0 200 OK\r\nCSeq: 18\r\n\r\n");
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(silent.read_all(), "");
  EXPECT_TRUE(silent.closed_by_peer());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  trickle.join();
  EXPECT_EQ(slow.read_all(), "");
  EXPECT_TRUE(logs_.contains(warning.severity, "RTSP: no complete request within 500 ms"));
  EXPECT_EQ(seen().size(), 1u);
}

class RtspServerSmallCaps : public RtspServer {
protected:
  RtspServerSmallCaps() { connection_caps_ = {.total = 8, .per_address = 2}; }
};

// A peer holding connections open gets only its share; the player at another address and
// local clients are still served, and the cap is logged once, not per connection.
TEST_F(RtspServerSmallCaps, HeldConnectionsFromOneAddressLeaveRoomForOthers) {
  pending();
  std::vector<std::unique_ptr<client_t>> held;
  for (int i = 0; i < 6; ++i) {
    held.push_back(std::make_unique<client_t>(port_, "127.0.0.2"));
  }
  // Two are kept waiting for their request; the others are closed at once.
  int closed = 0;
  for (std::size_t i = 2; i < held.size(); ++i) {
    EXPECT_EQ(held[i]->read_all(), "");
    closed += held[i]->closed_by_peer() ? 1 : 0;
  }
  EXPECT_EQ(closed, 4);
  for (const char* from : {"127.0.0.3", "127.0.0.1"}) {
    client_t other(port_, from);
    other.send(options_request(21));
    EXPECT_EQ(other.read_all(), "RTSP/1.0 200 OK\r\nCSeq: 21\r\n\r\n") << from;
  }
  EXPECT_EQ(logs_.count("RTSP: connection limit reached (from [127.0.0.2])"), 1);
}

TEST(RtspEnvelope, IvAndRoundTrip) {
  const auto iv = envelope::make_iv(0x01020304, envelope::direction_e::from_host);
  EXPECT_EQ(iv, (crypto::aes_t{0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 'H', 'R'}));
  crypto::cipher::gcm_t host(rtsp_key, false);
  crypto::cipher::gcm_t client(rtsp_key, false);
  const auto env = envelope::seal(client, 9, "OPTIONS x RTSP/1.0\r\n", "\r\n",
                                  envelope::direction_e::from_client);
  ASSERT_EQ(env.size(), envelope::header_size + 22);
  EXPECT_EQ(env[0], 0x80);
  EXPECT_EQ(env[3], 22);
  EXPECT_EQ(env[7], 9);
  const auto plain = envelope::open(host, env);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "OPTIONS x RTSP/1.0\r\n\r\n");

  // The host direction's IV does not open a client envelope; nor does a short or long one.
  const auto wrong = envelope::seal(client, 9, "x", {}, envelope::direction_e::from_host);
  EXPECT_FALSE(envelope::open(host, wrong));
  EXPECT_FALSE(envelope::open(host, std::span(env).first(env.size() - 1)));
  EXPECT_FALSE(envelope::open(host, std::span(env).first(10)));
  // An empty message with a good tag opens to nothing.
  const auto empty = envelope::seal(client, 1, {}, {}, envelope::direction_e::from_client);
  const auto opened = envelope::open(host, empty);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

// The server thread as the engine runs it: the five commands are registered, and a port that
// is taken stops the engine through "shutdown".
TEST(RtspStart, ServesUntilShutdown) {
  log_capture_t logs;
  mail::man = std::make_shared<safe::mail_raw_t>();
  config::brindlow.bind_address = "127.0.0.1";
  config::brindlow.address_family = "ipv4";
  const std::uint16_t base = stream_test::free_base_port();
  const auto port = static_cast<std::uint16_t>(base + 21);
  config::brindlow.port = base;
  auto shutdown = mail::man->event<bool>(mail::shutdown);
  std::thread thread([] { start(); });

  auto session = std::make_shared<launch_session_t>();
  server.launch_event.raise(session);
  std::string reply;
  for (int attempt = 0; attempt < 100 && reply.empty(); ++attempt) {
    try {
      client_t c(port);
      c.send("PLAY rtsp://x RTSP/1.0\r\nCSeq: 3\r\n\r\n"s);
      reply = c.read_all();
    } catch (const std::exception&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  EXPECT_EQ(reply, "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n");
  EXPECT_EQ(server.cmd_map.size(), 5u);
  shutdown->raise(true);
  thread.join();
}

TEST(RtspStart, BindFailureRaisesShutdown) {
  log_capture_t logs;
  mail::man = std::make_shared<safe::mail_raw_t>();
  config::brindlow.bind_address = "127.0.0.1";
  config::brindlow.address_family = "ipv4";
  asio::io_context io;
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t port = taken.local_endpoint().port();
  config::brindlow.port = static_cast<std::uint16_t>(port - 21);
  auto shutdown = mail::man->event<bool>(mail::shutdown);
  start(); // returns at once
  EXPECT_TRUE(shutdown->peek());
  EXPECT_TRUE(logs.contains(fatal.severity,
                            "Couldn't bind RTSP server to port [" + std::to_string(port) + "], "));
}

} // namespace
