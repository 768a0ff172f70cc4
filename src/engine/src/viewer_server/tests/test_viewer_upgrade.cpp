// GET /ws on one viewer server of the test's own (plain TCP on the room namespace's addresses:
// the program runs under run_in_room_netns.sh), with the upgrade hook the engine installs,
// against a host made ready as the engine makes it. A raw socket client sends each handshake as
// a browser or the sidecar would and reads what comes back: the plain refusals, the 101 answer
// and the close frame that carries a refusal after it, and for an admitted viewer the frames
// of its session. From 10.231.0.2 the client is a peer off loopback; without the namespace
// those rows are left out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "core/logging.h"
#include "eventually.h"
#include "guest/webtransport.h"
#include "net/http_server.h"
#include "net/webrtc_transport.h"
#include "net/webrtc_transport_media.h"
#include "testing/log_capture.h"
#include "testing/media_leak_suppressions.h"
#include "testing/ws_tls_client.h"
#include "video/video_status.h"
#include "viewer_server/tests/viewer_admit_support.h"
#include "viewer_record/viewer_record.h"
#include "viewer_server/viewer_server.h"
#include "viewer_server/viewer_upgrade.h"
#include "viewer_record/viewer_ws_session.h"

namespace {

using namespace std::chrono_literals;
using viewer_test::host_fixture_t;

const auto* const host = ::testing::AddGlobalTestEnvironment(new viewer_test::host_environment_t);

constexpr const char* room_peer = "10.231.0.2";
constexpr const char* room_host = "10.231.0.1";
const std::string sidecar_secret(64, 'd');
const std::string sample_key = "dGhlIHNhbXBsZSBub25jZQ==";
const std::string sample_accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
const std::string accept_head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                sample_accept +
                                "\r\nSec-WebSocket-Protocol: brindlow-viewer\r\n\r\n";

// Whether this program runs in the room namespace: its peer address is one of ours.
bool in_room() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, room_peer, &local.sin_addr);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  ::close(fd);
  return bound;
}

using frame_t = test::ws_frame_t;

// A client connection: what it sent and everything that came back, the answer's head and the
// frames after it taken apart.
class client_t {
public:
  client_t(const std::string& server, std::uint16_t port, const std::string& source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, server.c_str(), &remote.sin_addr);
    connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }
  ~client_t() { ::close(fd_); }
  client_t(const client_t&) = delete;
  client_t& operator=(const client_t&) = delete;

  bool send(const std::string& bytes) {
    return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                             static_cast<ssize_t>(bytes.size());
  }

  // Reads until the peer ends the connection, until done() holds, or for at most limit.
  template <class F> void read_until(F&& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ended_ && !done() && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) {
        continue;
      }
      char buffer[4096];
      const auto got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        ended_ = true;
        break;
      }
      bytes_.append(buffer, static_cast<std::size_t>(got));
    }
  }
  void read_to_end() {
    read_until([] { return false; });
  }

  bool ended() const { return ended_; }
  std::string head() const {
    const auto split = bytes_.find("\r\n\r\n");
    return split == std::string::npos ? bytes_ : bytes_.substr(0, split + 4);
  }
  std::string after_head() const {
    const auto split = bytes_.find("\r\n\r\n");
    return split == std::string::npos ? std::string{} : bytes_.substr(split + 4);
  }
  int status() const {
    return bytes_.starts_with("HTTP/1.1 ") && bytes_.size() >= 12 ? std::stoi(bytes_.substr(9, 3))
                                                                    : 0;
  }
  // The whole frames after the head.
  std::vector<frame_t> frames() const {
    std::vector<frame_t> out;
    auto rest = after_head();
    while (auto frame = test::ws_take_frame(rest)) {
      out.push_back(std::move(*frame));
    }
    return out;
  }
  std::string raw() const { return bytes_; }

private:
  int fd_ = -1;
  bool connected_ = false;
  bool ended_ = false;
  std::string bytes_;
};

// A plain refusal as the server writes it, the status's words as its body.
std::string plain_refusal(const std::string& status) {
  const auto text = status.substr(status.find(' ') + 1);
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(text.size()) +
         "\r\nConnection: close\r\nCache-Control: no-store\r\nReferrer-Policy: "
         "no-referrer\r\nX-Content-Type-Options: nosniff\r\n\r\n" +
         text;
}

// The request of a browser's WebSocket handshake; a header set to nothing is left out.
using header_changes_t = std::map<std::string, std::optional<std::string>>;
std::string handshake(const header_changes_t& changes = {}, const std::string& method = "GET",
                      const std::string& target = "/ws") {
  std::map<std::string, std::optional<std::string>> headers{
      {"Host", "viewer.test"},
      {"Upgrade", "websocket"},
      {"Connection", "Upgrade"},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", sample_key},
  };
  for (const auto& [name, value] : changes) {
    headers[name] = value;
  }
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) {
    if (value) {
      text += name + ": " + *value + "\r\n";
    }
  }
  return text + "\r\n";
}

std::string close_code_and_reason(std::uint16_t code, const std::string& reason) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)} + reason;
}

// A feedback message of the sidecar: a key-frame request with its round trip.
std::string keyframe_feedback(std::uint16_t rtt_ms) {
  return std::string{'\x20', '\x01', static_cast<char>(rtt_ms & 0xff),
                     static_cast<char>(rtt_ms >> 8), '\x05', '\0', '\0', '\0'};
}

class viewer_upgrade : public host_fixture_t {
protected:
  static void SetUpTestSuite() {
    room = in_room();
    http_server::options_t options;
    // In the room namespace every address of it is the test's own.
    options.address = room ? "0.0.0.0" : "127.0.0.1";
    options.io_threads = 2;
    auto [made, error] = http_server::server_t::create(options);
    ASSERT_TRUE(made) << error;
    server = std::move(made);
    webrtc_viewer::register_default_routes(*server);
    server->set_upgrade_hook(webrtc_viewer::upgrade_ws);
    ASSERT_EQ(server->bind(), "");
    thread = std::thread{[] { server->run(); }};
  }
  static void TearDownTestSuite() {
    server->stop();
    thread.join();
    server.reset();
  }

  void SetUp() override {
    host_fixture_t::SetUp();
    saved_allowed_ = config::webrtc.webrtc_allowed;
    saved_hevc_ = video::active_hevc_mode;
    saved_av1_ = video::active_av1_mode;
    webtransport::publish_secret(sidecar_secret);
  }
  void TearDown() override {
    webtransport::clear_run();
    video::active_hevc_mode = saved_hevc_;
    video::active_av1_mode = saved_av1_;
    config::webrtc.webrtc_allowed = saved_allowed_;
    host_fixture_t::TearDown();
  }

  static std::unique_ptr<client_t> connect(const std::string& source = "127.0.0.1") {
    return std::make_unique<client_t>(source == "127.0.0.1" ? "127.0.0.1" : room_host,
                                      server->port(), source);
  }

  // Sends the request and reads the answer to its end.
  static std::unique_ptr<client_t> exchange(const std::string& request,
                                            const std::string& source = "127.0.0.1") {
    auto client = connect(source);
    EXPECT_TRUE(client->send(request));
    client->read_to_end();
    return client;
  }

  std::string protocols(const std::string& token, const std::string& guest,
                        const std::string& codecs = {}) {
    std::string text = "brindlow-viewer, t." + token;
    if (!guest.empty()) {
      text += ", g." + guest;
    }
    if (!codecs.empty()) {
      text += ", c." + codecs;
    }
    return text;
  }

  header_changes_t sidecar(const std::string& protocol_list, const std::string& client = "192.168.40.44") {
    return {{"X-Tallowfen-Sidecar", sidecar_secret},
            {"X-Tallowfen-WT-Client", client},
            {"Sec-WebSocket-Protocol", protocol_list}};
  }

  // The viewer of that guest in the manager's table, or none.
  static std::shared_ptr<webrtc_viewer::viewer_t> viewer_of(const std::string& guest) {
    auto& manager = webrtc_viewer::manager();
    std::lock_guard lg{manager.mutex};
    for (const auto& [id, viewer] : manager.viewers) {
      if (viewer->guest.guest_id == guest) {
        return viewer;
      }
    }
    return nullptr;
  }

  static inline std::unique_ptr<http_server::server_t> server;
  static inline std::thread thread;
  static inline bool room = false;
  std::string saved_allowed_;
  int saved_hevc_ = 0;
  int saved_av1_ = 0;
};

TEST_F(viewer_upgrade, a_request_that_is_no_websocket_handshake_gets_a_plain_400) {
  const struct {
    const char* what;
    std::string request;
  } rows[] = {
      {"POST", handshake({}, "POST")},
      {"a path below /ws", handshake({}, "GET", "/ws/")},
      {"another path", handshake({}, "GET", "/wss")},
      {"a second protocol after websocket", handshake({{"Upgrade", "websocket, h2c"}})},
      {"another upgrade", handshake({{"Upgrade", "h2c"}})},
      {"version 8", handshake({{"Sec-WebSocket-Version", "8"}})},
      {"version 13 and another", handshake({{"Sec-WebSocket-Version", "13, 8"}})},
      {"no key", handshake({{"Sec-WebSocket-Key", std::nullopt}})},
      {"an empty key", handshake({{"Sec-WebSocket-Key", ""}})},
      // The version is checked before the sidecar's secret: no warning for this one.
      {"a sidecar of the wrong version",
       handshake({{"Sec-WebSocket-Version", "12"}, {"X-Tallowfen-Sidecar", "nope"}})},
  };
  test::log_capture_t log;
  for (const auto& row : rows) {
    const auto client = exchange(row.request);
    EXPECT_TRUE(client->ended()) << row.what;
    EXPECT_EQ(client->raw(), plain_refusal("400 Bad Request")) << row.what;
  }
  EXPECT_EQ(log.count("refused a sidecar connection"), 0);
}

TEST_F(viewer_upgrade, refusals_after_the_handshake_are_close_codes_of_4000_plus_the_status) {
  const auto invite = make_invite(4);
  const auto guest = make_guest(invite);
  const std::string missing = "Missing invite token.";
  const std::string bad_guest = "Invalid guest id.";
  const struct {
    const char* what;
    std::string request;
    std::uint16_t code;
    std::string reason;
  } rows[] = {
      {"no protocol header", handshake(), 4401, missing},
      {"a query string after /ws", handshake({}, "GET", "/ws?from=page"), 4401, missing},
      {"the upgrade in capitals", handshake({{"Upgrade", "WebSocket"}}), 4401, missing},
      {"a token without the viewer's subprotocol",
       handshake({{"Sec-WebSocket-Protocol", "t." + invite.token + ", g." + guest}}), 4401,
       missing},
      {"an empty token", handshake({{"Sec-WebSocket-Protocol", "brindlow-viewer, t."}}), 4401,
       missing},
      {"a guest id in capitals",
       handshake({{"Sec-WebSocket-Protocol",
                   protocols(invite.token, "0123456789ABCDEF0123456789abcdef")}}),
       4400, bad_guest},
      {"a guest id of 31 digits",
       handshake({{"Sec-WebSocket-Protocol", protocols(invite.token, std::string(31, 'a'))}}),
       4400, bad_guest},
      // A bare "g." names no guest: admission, not the id check, refuses it.
      {"a bare guest entry",
       handshake({{"Sec-WebSocket-Protocol", "brindlow-viewer, t." + invite.token + ", g."}}),
       4403, "Join from the invite page."},
      {"an unknown invite",
       handshake({{"Sec-WebSocket-Protocol", protocols("nosuchtoken", guest)}}), 4401,
       "This invite link is invalid, expired or revoked."},
      // An empty sidecar header is no sidecar: an ordinary browser without a token.
      {"an empty sidecar header", handshake({{"X-Tallowfen-Sidecar", ""}}), 4401, missing},
      // The sidecar speaks for its browser: the browser's address is the one judged.
      {"a sidecar's browser on the internet",
       handshake(sidecar(protocols(invite.token, guest), "203.0.113.9")), 4403,
       "This network is not allowed to watch."},
  };
  test::log_capture_t log;
  for (const auto& row : rows) {
    beat();
    const auto client = exchange(row.request);
    EXPECT_TRUE(client->ended()) << row.what;
    EXPECT_EQ(client->head(), accept_head) << row.what;
    const auto frames = client->frames();
    ASSERT_EQ(frames.size(), 1u) << row.what << "\n" << client->raw();
    EXPECT_EQ(frames[0].opcode, 8) << row.what;
    EXPECT_EQ(frames[0].payload, close_code_and_reason(row.code, row.reason)) << row.what;
  }
  EXPECT_EQ(log.count("refused a sidecar connection"), 0);
  // None of them left a viewer or a count behind.
  EXPECT_EQ(table_size(), 0u);
  EXPECT_EQ(active(invite), 0);
}

TEST_F(viewer_upgrade, admission_refusals_reach_the_browser_as_their_close_codes) {
  const auto open = make_invite(4);
  const auto full = make_invite(1);
  // One viewer on the full invite, through the whole table.
  ASSERT_FALSE(admit(full.token, "198.51.100.99", make_guest(full)).refusal);
  const auto ready_encoder = video::chosen_encoder;
  // A browser of its own behind the sidecar, so that the address the guesses block is no other
  // case's.
  const std::string guesser = "192.168.40.61";
  struct row_t {
    const char* what;
    // Puts the host in the refusing state; returns the handshake to send.
    std::function<std::string()> arrange;
    std::uint16_t code;
    std::string reason;
    std::function<void()> undo;
  };
  const row_t rows[] = {
      {"the invite's own limit",
       [&] {
         return handshake({{"Sec-WebSocket-Protocol", protocols(full.token, make_guest(full))}});
       },
       4503,
       "This invite already has the maximum number of viewers.",
       {}},
      {"the host's limit",
       [&] {
         config::webrtc.webrtc_max_viewers = 1;
         return handshake({{"Sec-WebSocket-Protocol", protocols(open.token, make_guest(open))}});
       },
       4503, "The host already has the maximum number of viewers.",
       [] { config::webrtc.webrtc_max_viewers = 8; }},
      {"the host shutting down",
       [&] {
         auto& manager = webrtc_viewer::manager();
         std::lock_guard lg{manager.mutex};
         manager.stopping = true;
         return handshake({{"Sec-WebSocket-Protocol", protocols(open.token, make_guest(open))}});
       },
       4503, "The host is shutting down.",
       [] {
         auto& manager = webrtc_viewer::manager();
         std::lock_guard lg{manager.mutex};
         manager.stopping = false;
       }},
      {"a guest waiting for the host",
       [&] {
         return handshake(
             {{"Sec-WebSocket-Protocol", protocols(open.token, make_guest(open, true))}});
       },
       4403,
       "Waiting for the host to let you in.",
       {}},
      {"hosting switched off while the app is open",
       [&] {
         webrtc_invites::hosting().set(false);
         return handshake({{"Sec-WebSocket-Protocol", protocols(open.token, make_guest(open))}});
       },
       4409, "The host isn't hosting right now.", [] { webrtc_invites::hosting().set(true); }},
      {"the app not open",
       [&] {
         drop_lease();
         return handshake({{"Sec-WebSocket-Protocol", protocols(open.token, make_guest(open))}});
       },
       4409, "Kestrove isn't open on the host PC. Open Kestrove there to share.",
       [&] { lease_ = app_lease::lease().acquire(app_lease::clock::now()); }},
      {"a host that cannot capture",
       [&] {
         video::chosen_encoder = nullptr;
         video::probe_saw_display.store(false);
         return handshake({{"Sec-WebSocket-Protocol", protocols(open.token, make_guest(open))}});
       },
       4503, "host_unavailable:no_display",
       [&] {
         video::chosen_encoder = ready_encoder;
         video::probe_saw_display.store(true);
       }},
      {"a browser that guessed too often",
       [&] {
         for (int i = 0; i < 10; ++i) {
           const auto guess =
               exchange(handshake(sidecar(protocols("guess-" + std::to_string(i), ""), guesser)));
           const auto frames = guess->frames();
           EXPECT_TRUE(
               frames.size() == 1 &&
               frames[0].payload ==
                   close_code_and_reason(4401, "This invite link is invalid, expired or revoked."))
               << guess->raw();
         }
         // Even the right token: the address is blocked for a while.
         return handshake(sidecar(protocols(open.token, make_guest(open)), guesser));
       },
       4429,
       "Too many invalid attempts. Try again later.",
       {}},
  };
  for (const auto& row : rows) {
    beat();
    const auto request = row.arrange();
    const auto client = exchange(request);
    if (row.undo) {
      row.undo();
    }
    EXPECT_TRUE(client->ended()) << row.what;
    EXPECT_EQ(client->head(), accept_head) << row.what;
    const auto frames = client->frames();
    ASSERT_EQ(frames.size(), 1u) << row.what << "\n" << client->raw();
    EXPECT_EQ(frames[0].opcode, 8) << row.what;
    EXPECT_EQ(frames[0].payload, close_code_and_reason(row.code, row.reason)) << row.what;
    // Nothing kept of it: only the full invite's viewer is in the table.
    EXPECT_EQ(table_size(), 1u) << row.what;
    EXPECT_EQ(active(open), 0) << row.what;
  }
}

TEST_F(viewer_upgrade, a_sidecar_that_proves_nothing_gets_403_and_a_warning) {
  const auto invite = make_invite(4);
  const auto guest = make_guest(invite);
  const auto list = protocols(invite.token, guest);
  struct row_t {
    const char* what;
    std::string request;
    std::string source;
  };
  std::vector<row_t> rows{
      {"a wrong secret", handshake({{"X-Tallowfen-Sidecar", std::string(64, 'e')},
                                    {"X-Tallowfen-WT-Client", "192.168.40.44"},
                                    {"Sec-WebSocket-Protocol", list}}),
       "127.0.0.1"},
      {"the secret without the browser's address",
       handshake({{"X-Tallowfen-Sidecar", sidecar_secret}, {"Sec-WebSocket-Protocol", list}}),
       "127.0.0.1"},
      {"the unspecified address", handshake(sidecar(list, "0.0.0.0")), "127.0.0.1"},
      {"an address that is none", handshake(sidecar(list, "192.0.2")), "127.0.0.1"},
  };
  if (room) {
    // The room's network is allowed to watch; still only loopback may be the sidecar.
    rows.push_back({"the secret from off loopback", handshake(sidecar(list)), room_peer});
  }
  test::log_capture_t log;
  // Each address's first refusal is logged; those after it within the interval are counted
  // into that address's next line.
  std::set<std::string> sources;
  for (const auto& row : rows) {
    const auto before = log.count("WebTransport: refused a sidecar connection with a wrong "
                                  "secret or address");
    const auto client = exchange(row.request, row.source);
    EXPECT_TRUE(client->ended()) << row.what;
    EXPECT_EQ(client->raw(), plain_refusal("403 Forbidden")) << row.what;
    const bool first = sources.insert(row.source).second;
    EXPECT_EQ(
        log.count("WebTransport: refused a sidecar connection with a wrong secret or address"),
        before + (first ? 1 : 0))
        << row.what;
  }
  EXPECT_EQ(table_size(), 0u);
  if (!room) {
    GTEST_SKIP() << "no room namespace: the sidecar from off loopback was not tried";
  }
}

TEST_F(viewer_upgrade, a_network_that_may_not_watch_is_closed_with_4403) {
  if (!room) {
    GTEST_SKIP() << "no room namespace: no peer off loopback to refuse";
  }
  const auto invite = make_invite(4);
  const auto guest = make_guest(invite);
  config::webrtc.webrtc_allowed = "pc";
  const auto client = exchange(
      handshake({{"Sec-WebSocket-Protocol", protocols(invite.token, guest)}}), room_peer);
  EXPECT_EQ(client->head(), accept_head);
  const auto frames = client->frames();
  ASSERT_EQ(frames.size(), 1u) << client->raw();
  EXPECT_EQ(frames[0].payload,
            close_code_and_reason(4403, "This network is not allowed to watch."));
  EXPECT_EQ(active(invite), 0);
}

TEST_F(viewer_upgrade, an_admitted_browser_is_a_ready_websocket_viewer_with_a_session) {
  const auto invite = make_invite(4);
  const auto guest = make_guest(invite);
  test::log_capture_t log;
  // A "c." entry from an ordinary browser is no choice of format, whatever the host could encode.
  video::active_av1_mode = 3;
  beat();
  auto client = connect();
  ASSERT_TRUE(client->send(
      handshake({{"Sec-WebSocket-Protocol", " brindlow-viewer ,t." + invite.token + " , g." +
                                                guest + ", c.av1"}})));
  client->read_until([&] { return client->head().ends_with("\r\n\r\n"); });
  ASSERT_EQ(client->head(), accept_head) << client->raw();

  std::shared_ptr<webrtc_viewer::viewer_t> viewer;
  ASSERT_TRUE(tf::testsupport::eventually([&] { return (viewer = viewer_of(guest)) != nullptr; }));
  EXPECT_TRUE(tf::testsupport::eventually([&] {
    return log.contains("WebRTC viewer [127.0.0.1]: admitted with invite " + invite.id +
                        " (WebSocket)");
  }));
  {
    std::lock_guard lg{webrtc_viewer::manager().mutex};
    EXPECT_TRUE(viewer->supervision.ready);
  }
  EXPECT_FALSE(viewer->supervision.webtransport);
  EXPECT_EQ(viewer->media.codec, webrtc_viewer::codec_e::h264);
  EXPECT_EQ(viewer->guest.address, "127.0.0.1");
  EXPECT_EQ(active(invite), 1);
  ASSERT_TRUE(viewer->supervision.ws);
  EXPECT_TRUE(tf::testsupport::eventually([&] { return viewer->supervision.ws->is_open(); }));

  // What the viewer's senders hand the session reaches the browser as binary frames.
  viewer->supervision.ws->send_control("control state");
  client->read_until([&] { return !client->frames().empty(); });
  const auto frames = client->frames();
  ASSERT_EQ(frames.size(), 1u) << client->raw();
  EXPECT_EQ(frames[0].opcode, 2);
  EXPECT_EQ(frames[0].payload, "control state");

  // Sidecar feedback from an ordinary browser changes nothing. The session takes the frames in
  // order, so once the ping behind it has its pong the feedback has been handled.
  const auto rtt_before = viewer->supervision.wt_rtt.load();
  ASSERT_TRUE(client->send(test::ws_masked_frame(2, keyframe_feedback(77)) +
                           test::ws_masked_frame(9, "after the feedback")));
  const auto ponged = [&] {
    for (const auto& frame : client->frames()) {
      if (frame.opcode == 10 && frame.payload == "after the feedback") {
        return true;
      }
    }
    return false;
  };
  client->read_until(ponged, 60s);
  ASSERT_TRUE(ponged()) << client->raw();
  EXPECT_EQ(viewer->supervision.wt_rtt.load(), rtt_before);

  // A browser that falls behind the video loses frames up to a key frame, which the session
  // asks of the viewer's encode.
  viewer->media.idr_event->pop(0ms);
  ASSERT_FALSE(viewer->media.idr_event->peek());
  for (int i = 0; i < 24; ++i) {
    viewer->supervision.ws->send_video(std::string(512 * 1024, 'v'), false);
  }
  EXPECT_TRUE(
      tf::testsupport::eventually([&] { return viewer->supervision.ws->drop_episodes() > 0; }));
  // The episode is counted before its key frame is asked for.
  EXPECT_TRUE(tf::testsupport::eventually([&] { return viewer->media.idr_event->peek(); }));
}

TEST_F(viewer_upgrade, the_sidecar_is_a_webtransport_viewer_in_the_format_it_may_have) {
  const auto invite = make_invite(16);
  const struct {
    const char* what;
    std::string codecs;
    int hevc_mode;
    int av1_mode;
    webrtc_viewer::codec_e format;
  } rows[] = {
      {"AV1 first with an AV1 encoder", "av1.hevc.h264", 2, 2, webrtc_viewer::codec_e::av1},
      {"AV1 first with only HEVC", "av1.hevc.h264", 3, 1, webrtc_viewer::codec_e::hevc},
      {"AV1 first, neither usable", "av1.hevc", 1, 1, webrtc_viewer::codec_e::h264},
      {"H.264 first", "h264.av1", 2, 2, webrtc_viewer::codec_e::h264},
      {"HEVC first, both usable", "hevc.av1", 2, 2, webrtc_viewer::codec_e::hevc},
      {"names it cannot read", "vp9.av1x", 2, 2, webrtc_viewer::codec_e::h264},
      {"no list", "", 2, 2, webrtc_viewer::codec_e::h264},
  };
  test::log_capture_t log;
  for (const auto& row : rows) {
    const auto guest = make_guest(invite);
    video::active_hevc_mode = row.hevc_mode;
    video::active_av1_mode = row.av1_mode;
    beat();
    auto client = connect();
    ASSERT_TRUE(client->send(handshake(sidecar(protocols(invite.token, guest, row.codecs)))));
    client->read_until([&] { return client->head().ends_with("\r\n\r\n"); });
    ASSERT_EQ(client->head(), accept_head) << row.what << "\n" << client->raw();
    std::shared_ptr<webrtc_viewer::viewer_t> viewer;
    ASSERT_TRUE(tf::testsupport::eventually([&] { return (viewer = viewer_of(guest)) != nullptr; }))
        << row.what << "\n"
        << client->raw();
    EXPECT_TRUE(viewer->supervision.webtransport) << row.what;
    EXPECT_EQ(viewer->media.codec, row.format) << row.what;
    // The browser's address the sidecar names, not the sidecar's own.
    EXPECT_EQ(viewer->guest.address, "192.168.40.44") << row.what;
    ASSERT_TRUE(viewer->supervision.ws) << row.what;
    if (&row == &rows[0]) {
      EXPECT_TRUE(tf::testsupport::eventually([&] {
        return log.contains("WebRTC viewer [192.168.40.44]: admitted with invite " + invite.id +
                            " (WebTransport)");
      }));
      // The sidecar's feedback reaches the viewer's input: a key-frame request, then the
      // round trip it reports.
      viewer->media.idr_event->pop(0ms);
      ASSERT_TRUE(client->send(test::ws_masked_frame(2, keyframe_feedback(77))));
      // The round trip is stored before the request is raised, so each is waited for.
      EXPECT_TRUE(tf::testsupport::eventually(
          [&] { return static_cast<int>(viewer->supervision.wt_rtt.load()) == 77; }));
      EXPECT_TRUE(tf::testsupport::eventually([&] { return viewer->media.idr_event->peek(); }));
    }
    webrtc_viewer::end_all_viewers();
  }
}

} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The media libraries' own allocations; defined here in full, in place of the support
// library's.
extern "C" const char* __lsan_default_suppressions() {
  return tf_testing::media_leak_suppressions;
}
#endif
