// Two players point and draw on one stream of the engine as built: an X desktop of the test's
// own, the desktop app's lease held by the test, two paired players that launch and join with
// the coach capability, the RTSP handshake and encrypted control connections (Debian's
// reliable-UDP library as the players' side). A's pointer and ink reach B in B's own frame,
// letterbox bars included; a third player without the capability hears nothing of the coach.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coach/coach_wire.h"
#include "engine_host.h"
#include "reference_enet.h"
#include "stream/tests/control_message_support.h"
#include "stream_client.h"
#include "x_session.h"

using namespace std::literals;
using namespace control_test;

namespace {

constexpr auto start_timeout = 120s;
const bytes k_key = hex("00112233445566778899aabbccddeeff");

struct message_t {
  std::uint16_t type = 0;
  bytes payload;
};

// One player: its certificate, its launch or join, the handshake, pings and its encrypted
// control connection.
class player_t {
public:
  player_t(test::engine_host_t& host, std::string cert, std::string key, int width, int height)
      : host_{host}, cert_{std::move(cert)}, key_{std::move(key)}, width_{width}, height_{height} {}

  std::string get(const std::string& target) {
    return test::shell_output("curl -sk --max-time 120 --cert " + cert_ + " --key " + key_ +
                              " 'https://127.0.0.1:" + std::to_string(host_.base_port() - 5) +
                              target + "' 2>&1");
  }

  std::string rtsp(const std::string& command, const std::string& target, int cseq,
                   const std::string& body = {}) {
    return e2e_stream::rtsp_request("127.0.0.1", host_.base_port() + 21, command, target, cseq,
                                    body);
  }

  // /launch or /resume, then the handshake and the control connection; "" or what failed.
  std::string start(const std::string& verb, const std::string& caps, const std::string& app) {
    const auto mode = std::to_string(width_) + "x" + std::to_string(height_) + "x30";
    const auto reply = get("/" + verb + "?uniqueid=" + cert_ +
                           "&rikey=00112233445566778899aabbccddeeff&rikeyid=1&appid=" + app +
                           "&mode=" + mode + "&localAudioPlayMode=0" +
                           (caps.empty() ? "" : "&tfcaps=" + caps));
    if (reply.find(">1</") == std::string::npos) {
      return verb + ": " + reply;
    }
    rtsp("OPTIONS", "", 1);
    rtsp("DESCRIBE", "", 2);
    const auto audio = rtsp("SETUP", "/streamid=audio", 3);
    const auto video = rtsp("SETUP", "/streamid=video/0/0", 4);
    const auto control = rtsp("SETUP", "/streamid=control/13/0", 5);
    ping_payload_ = e2e_stream::first_match(video, "X-BL-Ping-Payload: ([0-9A-F]{16})\r\n");
    const auto connect_data = e2e_stream::first_match(control, "X-BL-Connect-Data: ([0-9]+)\r\n");
    if (ping_payload_.size() != 16 || connect_data.empty()) {
      return "setup: " + video + control;
    }
    auto body = e2e_stream::announce_body(30, 5000);
    body = replace(body, "clientViewportHt:720", "clientViewportHt:" + std::to_string(height_));
    body = replace(body, "clientViewportWd:1280", "clientViewportWd:" + std::to_string(width_));
    // Encrypted control, 12-byte IVs.
    body += "a=x-nv-general.useReliableUdp:13\r\na=x-bl-general.encryptionEnabled:1\r\n";
    const auto announce = rtsp("ANNOUNCE", "", 6, body);
    if (announce.find("200 OK") == std::string::npos) {
      return "announce: " + announce;
    }
    if (rtsp("PLAY", "", 7).find("200 OK") == std::string::npos) {
      return "play";
    }
    client_ = enet_reference::host_t::create(false, 1, 0);
    if (!client_ || client_->connect(static_cast<std::uint16_t>(host_.base_port() + 10), 1,
                                     static_cast<std::uint32_t>(std::stoul(connect_data))) < 0) {
      return "control connect";
    }
    enet_reference::event_t event;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < end;) {
      if (client_->service(event, 50) > 0 && event.kind == enet_reference::event_kind_e::connect) {
        client_->flush();
        return {};
      }
    }
    return "control connected";
  }

  // Pings the media ports, so the engine captures for this player.
  void ping() {
    if (!video_) {
      video_ = std::make_unique<e2e_stream::media_socket_t>(host_.base_port() + 9);
      audio_ = std::make_unique<e2e_stream::media_socket_t>(host_.base_port() + 11);
    }
    video_->ping(ping_payload_, ++ping_seq_);
    audio_->ping(ping_payload_, ping_seq_);
    video_->drain();
    audio_->drain();
  }

  void send(std::uint16_t type, const bytes& payload) {
    const auto wire = player_envelope(k_key, true, seq_++, type, payload);
    client_->send(0, 0, wire.data(), wire.size(), enet_reference::flag_reliable);
    client_->flush();
  }

  // Services the connection for a while, keeping the coach messages received.
  void pump(std::chrono::milliseconds for_time) {
    enet_reference::event_t event;
    for (auto end = std::chrono::steady_clock::now() + for_time;
         std::chrono::steady_clock::now() < end;) {
      if (video_) {
        ping();
      }
      while (client_->service(event, 5) > 0) {
        if (event.kind == enet_reference::event_kind_e::receive) {
          take(event.payload);
        }
      }
    }
  }

  // Pumps until pred holds over the messages received; false after the time.
  bool until(const std::function<bool()>& pred, std::chrono::seconds limit = 30s) {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end;) {
      if (pred()) {
        return true;
      }
      pump(50ms);
    }
    return pred();
  }

  std::vector<message_t> of(std::uint16_t type) const {
    std::vector<message_t> found;
    for (const auto& m : received) {
      if (m.type == type) {
        found.push_back(m);
      }
    }
    return found;
  }
  std::optional<coach::roster_t> roster() const {
    const auto rosters = of(coach::message_type::roster);
    return rosters.empty() ? std::nullopt : coach::parse_roster(rosters.back().payload);
  }
  std::size_t coach_messages() const {
    std::size_t n = 0;
    for (const auto& m : received) {
      n += m.type >= 0x5660 && m.type <= 0x5667;
    }
    return n;
  }

  void leave() {
    client_->disconnect_now(0, 0);
    client_.reset();
  }

  std::vector<message_t> received;

private:
  static std::string replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  }

  void take(const bytes& wire) {
    // The engine's envelope: 0x0001, length, sequence, then the sealed inner message.
    if (wire.size() < 8 + 16 || wire[0] != 0x01 || wire[1] != 0x00) {
      return;
    }
    const std::uint32_t seq = wire[4] | wire[5] << 8 | wire[6] << 16 |
                              static_cast<std::uint32_t>(wire[7]) << 24;
    const auto plain = gcm_open(k_key, player_iv(true, seq, 'H'), wire.data() + 8, wire.size() - 8);
    if (!plain) {
      return;
    }
    if (const auto m = parse_plain(*plain)) {
      received.push_back({m->type, m->payload});
    }
  }

  test::engine_host_t& host_;
  std::string cert_;
  std::string key_;
  int width_;
  int height_;
  std::string ping_payload_;
  std::unique_ptr<enet_reference::host_t> client_;
  std::unique_ptr<e2e_stream::media_socket_t> video_;
  std::unique_ptr<e2e_stream::media_socket_t> audio_;
  std::uint32_t ping_seq_ = 0;
  std::uint32_t seq_ = 0;
};

bytes pointer_at(std::uint16_t seq, std::uint16_t x, std::uint16_t y) {
  coach::pointer_t pointer;
  pointer.flags = 1;
  pointer.seq = seq;
  pointer.point = {x, y};
  return coach::encode(pointer);
}

bytes stroke(std::uint16_t number, std::vector<coach::point_t> points) {
  coach::ink_t ink;
  ink.flags = 0x3;
  ink.stroke = number;
  ink.points = std::move(points);
  return coach::encode(ink);
}

// Near within a few units, for positions rounded on the way through the desktop.
bool near(std::uint16_t got, double want) {
  return std::abs(static_cast<double>(got) - want) <= 4.0;
}

} // namespace

TEST(coach_e2e, two_players_see_each_others_marks_in_their_own_frames) {
  std::string why;
  if (!enet_reference::available(&why)) {
    GTEST_SKIP() << "Debian's reliable-UDP library is not usable: " << why;
  }
  tf::testsupport::x_session_t x{{.width = 1920, .height = 1080}};
  test::engine_host_t host{TF_ENGINE_PATH};
  host.set_display(x.display());
  // B's capture starts only when the test pings for it: until then it has no view.
  host.add_option("ping_timeout=120000");
  host.add_option("brindlow_name=Den");
  host.pair_client("deck");
  host.pair_other_client("sofa", 0x3DF);
  host.pair_other_client("plain", 0x3DF);
  ASSERT_TRUE(host.start(start_timeout)) << host.output();
  auto& process = *host.process();
  ASSERT_TRUE(host.hold_lease()) << host.output();
  const auto apps = e2e_stream::https_get(host, "127.0.0.1", "/applist");
  const auto app_id = e2e_stream::first_match(apps, "<ID>([0-9]+)</ID>");
  ASSERT_FALSE(app_id.empty()) << apps;

  // A at 1280×720 fills its frame; B at 1024×768 has bars above and below the picture.
  player_t a{host, host.client_cert().string(), host.client_key().string(), 1280, 720};
  player_t b{host, host.other_client_cert("sofa").string(),
             host.other_client_key("sofa").string(), 1024, 768};
  player_t c{host, host.other_client_cert("plain").string(),
             host.other_client_key("plain").string(), 1280, 720};
  ASSERT_EQ(a.start("launch", "00000200", app_id), "") << process.output();
  ASSERT_TRUE(process.wait_for_output("New streaming session started [active sessions: 1]", 30s));
  ASSERT_EQ(b.start("resume", "00000200", app_id), "") << process.output();
  ASSERT_EQ(c.start("resume", "", app_id), "") << process.output();

  // Rosters name both players, each with its own `you`.
  ASSERT_TRUE(a.until([&] { return a.roster() && a.roster()->entries.size() == 3; }))
      << process.output();
  ASSERT_TRUE(b.until([&] { return b.roster() && b.roster()->entries.size() == 3; }));
  const auto a_id = a.roster()->you;
  const auto b_id = b.roster()->you;
  EXPECT_NE(a_id, b_id);
  for (const auto& roster : {*a.roster(), *b.roster()}) {
    std::vector<std::string> names;
    for (const auto& entry : roster.entries) {
      names.push_back(entry.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Den", "deck", "sofa"}));
  }

  // B has no usable view before its capture runs: A's stroke reaches it not.
  a.ping();
  ASSERT_TRUE(a.until([&] { return process.output().find("Start capturing Video") !=
                                   std::string::npos; },
                      60s))
      << process.output();
  a.pump(500ms);
  a.send(coach::message_type::ink, stroke(1, {{16384, 16384}, {49152, 49152}}));
  b.pump(1s);
  EXPECT_TRUE(b.of(coach::message_type::ink_relay).empty());

  // With its capture running, B gets A's pointer and ink where A put them on the picture:
  // a quarter across and down A's frame is a quarter across B's, and 96 + 144 of 768 down.
  b.ping();
  b.pump(2s);
  const double b_y = (96.0 + 144.0) / 768.0 * 65535.0;
  for (std::uint16_t i = 1; i < 40; ++i) {
    a.send(coach::message_type::pointer, pointer_at(i, 16384, 16384));
    a.pump(30ms);
  }
  const auto a_pointer = [&]() -> std::optional<coach::pointer_entry_t> {
    std::optional<coach::pointer_entry_t> last;
    for (const auto& m : b.of(coach::message_type::pointers)) {
      if (const auto batch = coach::parse_pointers(m.payload)) {
        for (const auto& e : batch->entries) {
          if (e.id == a_id) {
            last = e;
          }
        }
      }
    }
    return last;
  };
  ASSERT_TRUE(b.until([&] { return a_pointer() && (a_pointer()->flags & 1); })) << process.output();
  EXPECT_TRUE(near(a_pointer()->x, 16384)) << a_pointer()->x;
  EXPECT_TRUE(near(a_pointer()->y, b_y)) << a_pointer()->y;

  a.send(coach::message_type::ink, stroke(2, {{16384, 16384}, {49152, 16384}}));
  std::optional<coach::ink_relay_t> relay;
  ASSERT_TRUE(b.until([&] {
    for (const auto& m : b.of(coach::message_type::ink_relay)) {
      const auto r = coach::parse_ink_relay(m.payload);
      if (r && r->owner == a_id && r->stroke == 2) {
        relay = r;
      }
    }
    return relay.has_value();
  })) << process.output();
  ASSERT_FALSE(relay->points.empty());
  EXPECT_TRUE(near(relay->points.front().x, 16384)) << relay->points.front().x;
  EXPECT_TRUE(near(relay->points.front().y, b_y)) << relay->points.front().y;

  // A mode of 1 (sees marks, no pointer) hides A's pointer for B.
  a.send(coach::message_type::mode, coach::encode_mode(1));
  EXPECT_TRUE(b.until([&] { return a_pointer() && !(a_pointer()->flags & 1); }))
      << process.output();

  // B leaving clears its marks for A (reason 4) and leaves it out of A's next roster.
  b.send(coach::message_type::ink, stroke(3, {{30000, 30000}, {31000, 31000}}));
  b.pump(500ms);
  a.received.clear();
  b.leave();
  ASSERT_TRUE(a.until([&] {
    for (const auto& m : a.of(coach::message_type::clear)) {
      const auto clear = coach::parse_clear(m.payload);
      if (clear && clear->who == b_id && clear->reason == 4) {
        return a.roster() && a.roster()->entries.size() == 2;
      }
    }
    return false;
  })) << process.output();
  const auto without_b = a.roster();
  for (const auto& entry : without_b->entries) {
    EXPECT_NE(entry.id, b_id);
  }

  // The player without the coach capability heard nothing of it.
  c.pump(200ms);
  EXPECT_EQ(c.coach_messages(), 0u);

  a.leave();
  c.leave();
  EXPECT_EQ(host.stop(60s), 0) << process.output();
  host.release_lease();
}
