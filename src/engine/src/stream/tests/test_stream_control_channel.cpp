// The control channel against a player written here: a real reliable-UDP connection (Debian's
// library as the player's side) to the engine's control server, messages in both directions
// as bytes on the wire, the AES-GCM envelope checked with OpenSSL directly, and the session
// policy the messages drive (input rights, microphones, the stream budget).

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "stream/tests/control_message_support.h"
#include "enet/enet.h"
#include "reference_enet.h"
#include "core/globals.h"
#include "testing/log_capture.h"
#include "core/logging.h"
#include "net/network.h"
#include "rewind/rewind_track.h"
#include "stream/rtsp.h"
#include "stream/stream_control_envelope.h"
#include "stream/stream_control_messages.h"
#include "stream/tests/stream_test_support.h"

namespace {

using namespace std::literals;
using namespace control_test;

const bytes control_key(16, 0x42);
constexpr std::uint32_t control_connect_data = 0x1234ABCD;

class ControlChannel : public ::testing::Test {
protected:
  void SetUp() override {
    std::string why;
    if (!enet_reference::available(&why)) {
      GTEST_SKIP() << "Debian's reliable-UDP library is not usable: " << why;
    }
    mail::man = std::make_shared<safe::mail_raw_t>();
    config::brindlow.bind_address = "127.0.0.1";
    config::stream.ping_timeout = 10000ms;
    ENetAddress address{};
    port_ = static_cast<std::uint16_t>(stream_test::free_base_port() + 10);
    ASSERT_NE(port_, 10);
    server_.host = net::host_create(net::ipv4, address, port_);
    ASSERT_TRUE(server_.host);
    stream::map_control_handlers(server_);
  }

  void TearDown() override {
    client_.reset();
    for (auto& s : sessions_) {
      s->control.peer = nullptr;
    }
    sessions_.clear();
    server_.host.reset();
  }

  // A running session waiting for its player, as session start leaves it.
  stream::session_t& add_session(int control_protocol, std::uint32_t encryption_flags,
                                 std::uint32_t permissions = 0x1, std::uint32_t caps = 0) {
    rtsp_stream::launch_session_t launch;
    launch.id = static_cast<std::uint32_t>(sessions_.size() + 1);
    launch.stream_key = control_key;
    launch.stream_iv = bytes(16, 0x01);
    launch.connect_data = control_connect_data + launch.id;
    launch.client_cert = "CERT-" + std::to_string(launch.id);
    launch.client_name = "Tester";
    launch.permissions = permissions;
    launch.agreed_caps = caps;
    stream::config_t config;
    config.control_protocol_type = control_protocol;
    config.encryption_flags_enabled = encryption_flags;
    config.fw_feature_flags = stream::fw_feature_session_ids;
    config.packetsize = 1392;
    config.video.width = 1280;
    config.video.height = 720;
    config.video.framerate = 60;
    config.video.bitrate = 10000;
    auto s = stream::session::alloc(config, launch);
    s->state = stream::running;
    s->ping_deadline = std::chrono::steady_clock::now() + 60s;
    {
      std::lock_guard lg{server_.sessions_mutex};
      server_.sessions.push_back(s.get());
    }
    sessions_.push_back(s);
    return *s;
  }

  // Connects the player for session and waits until the engine matched it.
  void connect(stream::session_t& session) {
    client_ = enet_reference::host_t::create(false, 1, 0);
    ASSERT_TRUE(client_);
    peer_ = client_->connect(port_, 1, session.control.connect_data);
    ASSERT_GE(peer_, 0);
    ASSERT_TRUE(pump([&] { return session.control.peer != nullptr && connected_; }));
  }

  // Runs both ends until pred holds (or 10 s pass); player events are collected.
  template <class Pred> bool pump(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      server_.iterate(2);
      enet_reference::event_t event;
      while (client_ && client_->service(event, 2) > 0) {
        if (event.kind == enet_reference::event_kind_e::connect) {
          connected_ = true;
        } else if (event.kind == enet_reference::event_kind_e::receive) {
          received_.push_back(event.payload);
        }
      }
    }
    return true;
  }

  void send(const bytes& message) {
    ASSERT_EQ(
        client_->send(peer_, 0, message.data(), message.size(), enet_reference::flag_reliable), 0);
  }

  // Sends and services until the engine had the chance to handle it.
  void send_and_settle(const bytes& message) {
    send(message);
    client_->flush();
    const auto until = std::chrono::steady_clock::now() + 300ms;
    pump([&] { return std::chrono::steady_clock::now() > until; });
  }

  // The next message the player receives, after the control thread's pass for session.
  bytes next_message(stream::session_t& session) {
    const auto before = received_.size();
    stream::drain_session_output(&session, std::chrono::steady_clock::now());
    EXPECT_TRUE(pump([&] { return received_.size() > before; }));
    return received_.size() > before ? received_[before] : bytes{};
  }

  stream::control_server_t server_;
  std::uint16_t port_ = 0;
  std::vector<std::shared_ptr<stream::session_t>> sessions_;
  std::unique_ptr<enet_reference::host_t> client_;
  int peer_ = -1;
  bool connected_ = false;
  std::vector<bytes> received_;
};

// What the engine sends on a plaintext control stream, byte for byte.
TEST_F(ControlChannel, OutgoingMessagesOnPlaintextStream) {
  auto& s = add_session(0, 0, 0x1, 0x400);
  connect(s);
  auto feedback = s.control.feedback_queue;
  using kind = platf::gamepad_feedback_e;
  struct row_t {
    platf::gamepad_feedback_msg_t msg;
    std::string expected;
  };
  std::vector<row_t> rows;
  {
    platf::gamepad_feedback_msg_t m;
    m.type = kind::rumble;
    m.controllerNumber = 1;
    m.data.rumble = {0x1234, 0xABCD};
    rows.push_back({m, "0B010A00 EEFFC000 0100 3412 CDAB"});
    m.type = kind::rumble_triggers;
    m.data.rumble_triggers = {0x0102, 0x0304};
    rows.push_back({m, "00550600 0100 0201 0403"});
    m.type = kind::motion_event_state;
    m.data.motion_event_state = {0x00FA, 2};
    rows.push_back({m, "01550500 0100 FA00 02"});
    m.type = kind::rgb_led;
    m.data.rgb_led = {0x11, 0x22, 0x33};
    rows.push_back({m, "02550500 0100 112233"});
    m.type = kind::player_leds;
    m.data.player_leds = {0x05, 0x0A};
    rows.push_back({m, "04550400 0100 050A"});
    m.type = kind::adaptive_triggers;
    m.data.adaptive_triggers.eventFlags = 0x03;
    m.data.adaptive_triggers.leftType = 0x21;
    m.data.adaptive_triggers.rightType = 0x22;
    m.data.adaptive_triggers.left = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    m.data.adaptive_triggers.right = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    rows.push_back({m, "03551900 0100 03 21 22 0102030405060708090A 0B0C0D0E0F1011121314"});
  }
  for (const auto& row : rows) {
    feedback->raise(row.msg);
    EXPECT_EQ(next_message(s), hex(row.expected)) << row.expected;
  }

  BL_HDR_METADATA meta{};
  meta.displayPrimaries[0] = {0x1111, 0x2222};
  meta.maxDisplayLuminance = 1000;
  meta.maxFullFrameLuminance = 0x0102;
  s.control.hdr_queue->raise(std::make_unique<video::hdr_info_raw_t>(true, meta));
  EXPECT_EQ(next_message(s), hex("0E011B00 01 11112222 00000000 00000000 00000000 E803 0000 "
                                 "0000 0000 0201"));

  // Input rights queued by the session's input application.
  stream::session::set_self_off(s, {1, 0});
  EXPECT_EQ(next_message(s), hex("04560400 01 00 01 00"));

  // The largest extension payload goes out; one byte more is refused with the warning.
  test::log_capture_t logs;
  bytes big(512, 0x5A);
  EXPECT_TRUE(stream::session::queue_tallowfen_message(s, 0x5650, big));
  EXPECT_EQ(next_message(s), cat({hex("5056 0002"), big}));
  EXPECT_FALSE(stream::session::queue_tallowfen_message(s, 0x5650, bytes(513, 0)));
  EXPECT_EQ(logs.count_exact(::warning.severity,
                             "Dropping oversized Kestrove message 0x5650 (513 bytes)"),
            1);
  EXPECT_EQ(stream::send_tallowfen_msg(&s, 0x5650, std::string(513, 'x')), -1);
}

// A session that negotiated encrypted control, in both IV schemes: envelopes each way, and
// plaintext refused.
TEST_F(ControlChannel, EncryptedSessionEndToEnd) {
  for (const bool twelve : {true, false}) {
    SCOPED_TRACE(twelve ? "12-byte IV" : "16-byte IV");
    auto& s = add_session(13, twelve ? stream::encryption_control : 0);
    connect(s);
    test::log_capture_t logs;

    // The player asks for a keyframe inside an envelope; twice with one sequence number.
    const auto before = s.media_counters.keyframe_requests.load();
    send_and_settle(player_envelope(control_key, twelve, 7, 0x0302, {}));
    send_and_settle(player_envelope(control_key, twelve, 7, 0x0302, {}));
    EXPECT_EQ(s.media_counters.keyframe_requests.load(), before + 2);
    EXPECT_TRUE(s.video.idr_events->peek());

    // Plaintext on an encrypted stream is dropped.
    send_and_settle(hex("0203"));
    EXPECT_EQ(s.media_counters.keyframe_requests.load(), before + 2);
    EXPECT_EQ(logs.count_exact(::error.severity,
                               "Dropping unencrypted message on encrypted control stream: 0302"),
              1);

    // The engine's messages: a rumble is a 38-byte envelope, sequence numbers from 0.
    platf::gamepad_feedback_msg_t m;
    m.controllerNumber = 2;
    m.data.rumble = {0x0001, 0x0002};
    for (std::uint32_t seq : {0u, 1u}) {
      s.control.feedback_queue->raise(m);
      const auto wire = next_message(s);
      ASSERT_EQ(wire.size(), 38u);
      EXPECT_EQ(bytes(wire.begin(), wire.begin() + 8),
                cat({hex("0100 2200"), bytes{static_cast<std::uint8_t>(seq), 0, 0, 0}}));
      const auto plain =
          gcm_open(control_key, player_iv(twelve, seq, 'H'), wire.data() + 8, wire.size() - 8);
      ASSERT_TRUE(plain);
      EXPECT_EQ(*plain, hex("0B010A00 EEFFC000 0200 0100 0200"));
    }
    EXPECT_EQ(s.state.load(), stream::running);

    // A tag that does not verify ends the session.
    auto bad = player_envelope(control_key, twelve, 8, 0x0302, {});
    bad[10] ^= 0xFF;
    send_and_settle(bad);
    EXPECT_EQ(logs.count_exact(::error.severity, "Failed to verify tag"), 1);
    EXPECT_EQ(s.state.load(), stream::stopping);
    client_.reset();
    connected_ = false;
  }
}

// Under the 12-byte scheme the engine's first message uses IV 0..0 'H' 'C'; under the
// 16-byte scheme only the low byte of the sequence varies, so message 257 repeats message 1's.
TEST(ControlEnvelope, IvSchemes) {
  crypto::aes_t iv;
  stream::make_control_iv(iv, true, 0, stream::sender_e::host);
  EXPECT_EQ(iv, hex("00000000 00000000 0000 4843"));
  stream::make_control_iv(iv, true, 0x01020304, stream::sender_e::player);
  EXPECT_EQ(iv, hex("04030201 00000000 0000 4343"));
  stream::make_control_iv(iv, false, 256, stream::sender_e::host);
  EXPECT_EQ(iv, bytes(16, 0));
  stream::make_control_iv(iv, false, 0x1FF, stream::sender_e::host);
  EXPECT_EQ(iv, cat({bytes{0xFF}, bytes(15, 0)}));
}

TEST(ControlEnvelope, BodyChecks) {
  struct row_t {
    const char* what;
    bytes payload;
    bool accepted;
  };
  const std::vector<row_t> envelopes{
      {"length 23 is a runt even with bytes behind it", cat({hex("1700 00000000"), bytes(30, 0)}),
       false},
      {"length 24 with exactly 6 + 20 bytes", cat({hex("1800 00000000"), bytes(20, 0)}), true},
      {"length 24 one byte short", cat({hex("1800 00000000"), bytes(19, 0)}), false},
      {"under 6 bytes", hex("1800 0000"), false},
  };
  for (const auto& row : envelopes) {
    const auto e = stream::parse_encrypted_envelope(text(row.payload));
    EXPECT_EQ(e.has_value(), row.accepted) << row.what;
    if (e) {
      EXPECT_EQ(e->tagged.size(), 20u);
    }
  }
  const std::vector<row_t> inputs{
      {"length 15", cat({hex("0000000F"), bytes(15, 0)}), false},
      {"length 16", cat({hex("00000010"), bytes(16, 0)}), true},
      {"length one over the payload", cat({hex("00000011"), bytes(16, 0)}), false},
      {"negative length", cat({hex("FFFFFFF0"), bytes(16, 0)}), false},
  };
  for (const auto& row : inputs) {
    EXPECT_EQ(stream::parse_input_data(text(row.payload)).has_value(), row.accepted) << row.what;
  }
  EXPECT_TRUE(stream::parse_loss_stats(text(bytes(16, 0))));
  EXPECT_FALSE(stream::parse_loss_stats(text(bytes(15, 0))));
  const auto range =
      stream::parse_invalidate_ref_frames(text(hex("0500000000000000 FEFFFFFFFFFFFFFF")));
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 5);
  EXPECT_EQ(range->last, -2);
  EXPECT_FALSE(stream::parse_control_packet(hex("01").data(), 1));
}

// Malformed and truncated messages on a plaintext stream: logged or ignored, session goes on.
TEST_F(ControlChannel, MalformedMessagesAreDroppedHarmlessly) {
  auto& s = add_session(0, 0);
  connect(s);
  test::log_capture_t logs;
  send_and_settle(hex("0102 0F00"));                   // loss stats, 2 bytes
  send_and_settle(hex("0103 00"));                     // invalidate ref frames, 1 byte
  send_and_settle(hex("0602 0000000F"));               // input data, length 15
  send_and_settle(hex("0100 1700 00000000"));          // envelope on a plaintext stream: runt
  send_and_settle(cat({hex("0056"), bytes(3, 0xFF)})); // view without a region: silent
  send_and_settle(hex("2056 01"));                     // accepted, ignored, no log
  send_and_settle(hex("9999 0102"));                   // unknown type
  send_and_settle(hex("05"));                          // no type at all
  EXPECT_TRUE(logs.has(::warning.severity, "Control: runt IDX_LOSS_STATS message (2 bytes)"));
  EXPECT_TRUE(
      logs.has(::warning.severity, "Control: runt IDX_INVALIDATE_REF_FRAMES message (1 bytes)"));
  EXPECT_TRUE(logs.has(::warning.severity, "Control: runt IDX_INPUT_DATA message (4 bytes)"));
  EXPECT_TRUE(
      logs.has(::warning.severity, "Control: runt or truncated IDX_ENCRYPTED message (6 bytes)"));
  EXPECT_EQ(logs.count_exact(::debug.severity,
                             "type [Unknown] { 9999 }\n---data---\n0201\n---end data---"),
            1);
  EXPECT_FALSE(logs.contains("Unknown] { 5620"));
  EXPECT_EQ(s.state.load(), stream::running);
}

// The standard handlers' effects.
TEST_F(ControlChannel, StandardHandlers) {
  auto& s = add_session(0, 0, 0x1, 0x1);
  connect(s);
  test::log_capture_t logs;
  send_and_settle(cat({hex("0102"), bytes(16, 0)}));
  EXPECT_TRUE(logs.has(::verbose.severity, "---begin stats---"));

  // Two invalidations before the encoder looks: the last range stays, both count.
  const auto before = s.media_counters.keyframe_requests.load();
  send_and_settle(hex("0103 0100000000000000 0200000000000000"));
  send_and_settle(hex("0103 0300000000000000 0400000000000000"));
  EXPECT_EQ(s.media_counters.keyframe_requests.load(), before + 2);
  const auto range = s.video.invalidate_ref_frames_events->pop(0ms);
  ASSERT_TRUE(range);
  EXPECT_EQ(*range, std::make_pair(std::int64_t{3}, std::int64_t{4}));

  // FEC loss: big-endian 7 at offset 10 minus 2 at offset 14.
  send_and_settle(cat({hex("0255"), hex("00000000000000000000 0007 0000 0002 000000000000")}));
  EXPECT_EQ(s.media_counters.lost_packets.load(), 5u);

  // Window hidden pauses the video; shown resumes it.
  send_and_settle(hex("0156 0100"));
  EXPECT_EQ(s.stream_controls->paused.load(), 1);
  send_and_settle(hex("0156 0101"));
  EXPECT_EQ(s.stream_controls->paused.load(), 0);

  // Clock ping: a 32-byte pong at once.
  const auto count = received_.size();
  send(hex("3056 01000900 00000000 1122334455667788"));
  ASSERT_TRUE(pump([&] { return received_.size() > count; }));
  const auto& pong = received_[count];
  ASSERT_EQ(pong.size(), 36u);
  EXPECT_EQ(bytes(pong.begin(), pong.begin() + 20),
            hex("3156 2000 01000900 00000000 11223344 55667788"));
}

// Preferences: a guest's cap and the player's cap meet; the goal stays unless given.
TEST_F(ControlChannel, StreamPreferences) {
  config::stream.stream_guest_max_fps = 30;
  auto& guest = add_session(0, 0, 0x4, 0);
  guest.budget.budget_goal = 3;
  connect(guest);
  send_and_settle(hex("0256 01 00 0000 88130000")); // fps 0, 5000 kbps
  EXPECT_EQ(guest.stream_controls->fps_limit.load(), 30);
  EXPECT_EQ(guest.stream_controls->bitrate_limit.load(), 5000);
  EXPECT_EQ(guest.budget.budget_goal, 3);
  send_and_settle(hex("0256 01 00 1800 00000000 01")); // fps 24, goal 1
  EXPECT_EQ(guest.stream_controls->fps_limit.load(), 24);
  EXPECT_EQ(guest.budget.budget_goal, 1);
  // Bitrates are unsigned on the wire: 2^31 kbps is past the limit, not below zero.
  send_and_settle(hex("0256 01 00 0000 00000080 02 00000080"));
  EXPECT_EQ(guest.stream_controls->bitrate_limit.load(), 1000000);
  EXPECT_EQ(guest.budget.budget_goal, 2);
  EXPECT_EQ(guest.budget.player_prefs.bitrate_limit_kbps, 1000000u);
  config::stream.stream_guest_max_fps = 0;
}

// Legacy encrypted input: IV chained from the previous message's tail, then to the observer.
TEST_F(ControlChannel, LegacyInputAndObserver) {
  auto& s = add_session(0, 0);
  connect(s);
  std::vector<std::pair<std::string, std::uint32_t>> seen;
  stream::set_input_listener([&](std::string_view cert, std::uint32_t type) {
    seen.emplace_back(std::string(cert), type);
  });
  const bytes packet = hex("00000008 06000000 0000000000000000"); // a key event, say
  auto iv = bytes(16, 0x01);
  for (int i = 0; i < 2; ++i) {
    const auto tagged =
        gcm_seal(control_key, iv, cat({packet, bytes(16, static_cast<std::uint8_t>(i))}));
    const std::uint32_t n = static_cast<std::uint32_t>(tagged.size());
    send_and_settle(
        cat({hex("0602"),
             bytes{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                   static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)},
             tagged}));
    iv.assign(tagged.end() - 16, tagged.end());
  }
  EXPECT_EQ(s.state.load(), stream::running);
  // Both decrypted; the observer hears once within a second.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("CERT-1"), std::uint32_t{6}));
  EXPECT_EQ(s.control.iv, iv);
  stream::set_input_listener({});
}

TEST(ControlRights, InputSelfAndRights) {
  struct self_row_t {
    bytes message;
    std::optional<std::pair<int, int>> off;
  };
  for (const auto& row : std::vector<self_row_t>{{hex("01030000"), std::pair{1, 1}},
                                                 {hex("01040000"), std::pair{0, 0}},
                                                 {hex("00030000"), std::nullopt},
                                                 {hex("010300"), std::nullopt}}) {
    const auto off = stream::parse_input_self(row.message);
    ASSERT_EQ(off.has_value(), row.off.has_value());
    if (off) {
      EXPECT_EQ((std::pair<int, int>(off->gamepad, off->keyboard_mouse)), *row.off);
    }
  }
  struct rights_row_t {
    std::uint32_t permissions;
    stream::session_t::self_off_t off;
    bytes expected;
  };
  for (const auto& row : std::vector<rights_row_t>{{0x20, {}, hex("01010000")},
                                                   {0x18, {}, hex("01020000")},
                                                   {0x3D, {1, 1}, hex("01030300")},
                                                   {0x1, {}, hex("01000000")}}) {
    const auto rights = stream::encode_input_rights(row.permissions, row.off);
    EXPECT_EQ(bytes(rights.begin(), rights.end()), row.expected) << row.permissions;
  }
}

// The input-self message is taken only when the player agreed on input rights.
TEST_F(ControlChannel, InputSelfNeedsAgreedCapability) {
  auto& without = add_session(0, 0, 0x3D, 0);
  stream::handle_input_self(&without, text(hex("01030000")));
  EXPECT_EQ(without.self_off.gamepad, 0);
  auto& with = add_session(0, 0, 0x3D, 0x400);
  stream::handle_input_self(&with, text(hex("01030000")));
  EXPECT_EQ(with.self_off.gamepad, 1);
  EXPECT_EQ(with.self_off.keyboard_mouse, 1);
  std::lock_guard lg{with.outbox.mutex};
  ASSERT_FALSE(with.outbox.messages.empty());
  EXPECT_EQ(with.outbox.messages.back().second, hex("01030300"));
}

// Microphones: the owner's audio reaches the hub and is acknowledged; a guest is refused at
// most once a second and nothing reaches the hub.
TEST_F(ControlChannel, PlayerMicrophones) {
  config::audio.owner_mic = true;
  auto& owner = add_session(0, 0, 0x1, 0x8);
  auto& guest = add_session(0, 0, 0x4, 0x8);
  const auto state = [](char s) { return std::string{'\x01', s}; };
  stream::handle_mic_message(&owner, state(1), false);
  ASSERT_TRUE(owner.mic.source);
  stream::handle_mic_message(&owner, state(2), false); // within 500 ms: no second ack
  stream::handle_mic_message(&owner, state(0), false);
  EXPECT_FALSE(owner.mic.source);
  {
    std::lock_guard lg{owner.outbox.mutex};
    ASSERT_EQ(owner.outbox.messages.size(), 1u);
    EXPECT_EQ(owner.outbox.messages[0].first, 0x5612);
    EXPECT_EQ(owner.outbox.messages[0].second.size(), 13u);
  }
  const auto audio = mic_input::encode_audio_message(1, 1000, bytes{0xF8, 0xFF, 0xFE});
  stream::handle_mic_message(&guest, text(audio), true);
  stream::handle_mic_message(&guest, text(audio), true);
  EXPECT_FALSE(guest.mic.source);
  std::lock_guard lg{guest.outbox.mutex};
  ASSERT_EQ(guest.outbox.messages.size(), 1u);
  EXPECT_EQ(guest.outbox.messages[0].second, mic_input::encode_ack(mic_input::refused_ack()));
  config::audio.owner_mic = false;
}

// The session's budget tick: samples at most every 500 ms, loss capped at 1, plan messages
// only for players that agreed on them and at most one a second.
TEST_F(ControlChannel, BudgetTick) {
  config::stream.stream_lan_ceiling_kbps = 0;
  auto& s = add_session(0, 0, 0x1, 0x40);
  auto& plain = add_session(0, 0, 0x1, 0);
  for (auto* x : {&s, &plain}) {
    x->budget.key = "gamestream:test" + std::to_string(x->launch_session_id);
    x->budget.peer_address = "127.0.0.1";
    x->budget.start = std::chrono::steady_clock::now() - 10s;
  }
  const auto allowance = [](stream::session_t& x) {
    std::lock_guard lg{x.budget.mutex};
    return x.budget.plan ? x.budget.plan->allowance_kbps : -1;
  };
  const auto t0 = std::chrono::steady_clock::now();
  stream::budget_tick(&s, t0);
  EXPECT_TRUE(s.budget.has_sample);
  // On the LAN without the remote limit the budget allows what the player asked for and
  // leaves the encoder uncapped.
  EXPECT_EQ(allowance(s), 10000);
  EXPECT_EQ(s.stream_controls->budget_bitrate_limit.load(), 0);
  auto outbox_size = [&] {
    std::lock_guard lg{s.outbox.mutex};
    return s.outbox.messages.size();
  };
  EXPECT_EQ(outbox_size(), 1u);
  {
    // On the LAN no bitrate is advised; the planned height and frame rate follow it, where
    // players read them.
    std::lock_guard lg{s.outbox.mutex};
    const auto& [type, m] = s.outbox.messages.front();
    EXPECT_EQ(type, 0x5603);
    ASSERT_EQ(m.size(), 20u);
    EXPECT_EQ(std::vector<std::uint8_t>(m.begin() + 4, m.begin() + 8), std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(m[8] | m[9] << 8, 720);
    EXPECT_EQ(m[10] | m[11] << 8, s.config.video.framerate);
  }

  // More lost than sent in the interval: loss is 1.0. A tick 499 ms later does nothing; a
  // plan change 600 ms after a plan message waits until a second has passed. (A message on the
  // LAN carries no advised bitrate, so the change that shows in it is the picture's.)
  s.media_counters.sent_data_shards += 10;
  s.media_counters.lost_packets += 30;
  s.config.video.bitrate = 8000;
  s.config.video.height = 540;
  stream::budget_tick(&s, t0 + 499ms);
  EXPECT_EQ(s.media_counters.loss_permille.load(), -1);
  EXPECT_EQ(allowance(s), 10000);
  stream::budget_tick(&s, t0 + 600ms);
  EXPECT_EQ(s.media_counters.loss_permille.load(), 1000);
  EXPECT_EQ(allowance(s), 8000);
  EXPECT_EQ(outbox_size(), 1u);
  stream::budget_tick(&s, t0 + 1100ms);
  EXPECT_EQ(outbox_size(), 2u);

  // No capability: the caps follow the plan, no message.
  stream::budget_tick(&plain, t0);
  EXPECT_EQ(allowance(plain), 10000);
  EXPECT_EQ(plain.stream_controls->budget_bitrate_limit.load(), 0);
  {
    std::lock_guard lg{plain.outbox.mutex};
    EXPECT_TRUE(plain.outbox.messages.empty());
  }

  // A guest held below its picture by the host's guest limit: the encoder is capped at the
  // top of the lower picture's band (540 lines at 60 fps). A client without the budget
  // capability is another maker's and keeps its own picture.
  config::stream.stream_guest_max_height = 540;
  auto& guest = add_session(0, 0, 0x2, 0);
  guest.budget.key = "gamestream:test" + std::to_string(guest.launch_session_id);
  guest.budget.peer_address = "127.0.0.1";
  guest.budget.start = t0 - 10s;
  stream::budget_tick(&guest, t0);
  config::stream.stream_guest_max_height = 0;
  EXPECT_EQ(guest.stream_controls->budget_bitrate_limit.load(), 6000);
  std::lock_guard lg{guest.budget.mutex};
  ASSERT_TRUE(guest.budget.plan);
  EXPECT_EQ(guest.budget.plan->limit, stream_budget::limit_e::host);
  EXPECT_EQ(guest.budget.plan->rung.height, 720);
}

} // namespace

namespace {

// What the rewind track received, by the hooks the service would install.
struct rewind_seen_t {
  std::mutex mutex;
  std::vector<std::pair<std::string, bytes>> pages;
};
rewind_seen_t& rewind_seen() {
  static rewind_seen_t seen;
  return seen;
}
void record_page(const std::string& id, std::span<const std::uint8_t> b) {
  std::lock_guard lg{rewind_seen().mutex};
  rewind_seen().pages.emplace_back(id, bytes(b.begin(), b.end()));
}
// Undoes the hooks when a test ends, so other tests see no rewind service.
struct rewind_hooks_guard_t {
  rewind_hooks_guard_t() {
    rewind_track::set_service_hooks({.page_message = record_page});
    std::lock_guard lg{rewind_seen().mutex};
    rewind_seen().pages.clear();
  }
  ~rewind_hooks_guard_t() { rewind_track::set_service_hooks({}); }
  rewind_hooks_guard_t(const rewind_hooks_guard_t&) = delete;
  rewind_hooks_guard_t& operator=(const rewind_hooks_guard_t&) = delete;
  std::vector<std::pair<std::string, bytes>> pages() {
    std::lock_guard lg{rewind_seen().mutex};
    return rewind_seen().pages;
  }
};

} // namespace

// A player's rewind position and clip messages reach the rewind track as page messages of its
// viewer: a position, a clip request with the player's flags, and (action value 2) a cancel
// of that tag. Malformed ones and those of a session outside rewind go nowhere.
TEST_F(ControlChannel, RewindMessagesBecomePageMessages) {
  rewind_hooks_guard_t hooks;
  auto& s = add_session(0, 0, 0x1, 0x100);
  s.rewind_viewer_id = "player:abc";
  connect(s);
  const auto range = cat({le16(7), hex("03000000"), hex("40420F0000000000"),
                          hex("80C3C90100000000")}); // tag 7, epoch 3, 1 s .. 30 s
  struct case_t {
    const char* name;
    bytes message;
    bytes page; // empty: nothing reaches the track
  };
  const std::vector<case_t> cases = {
      {"position", cat({hex("5156 01 01 9600 03000000 40420F0000000000 2A000000")}),
       hex("1901 01 01 9600 03000000 40420F0000000000 2A000000")},
      {"take, classic player", cat({hex("5256 01 01"), range, bytes(20, 0)}),
       cat({hex("1901 02 01"), range, bytes(20, 0)})},
      {"take, second player", cat({hex("5256 01 00"), range}),
       cat({hex("1901 02 00"), range, bytes(20, 0)})},
      {"cloud take", cat({hex("5256 01 04"), range}),
       cat({hex("1901 02 04"), range, bytes(20, 0)})},
      {"cancel", cat({hex("5256 01 02"), le16(7), bytes(20, 0)}), hex("1901 03 0700")},
      {"position of 19 bytes", cat({hex("5156 01 01 9600 03000000 40420F0000000000 2A0000")}),
       {}},
      {"position with mode 3", cat({hex("5156 01 03 9600 03000000 40420F0000000000 2A000000")}),
       {}},
      {"clip request of 23 bytes", cat({hex("5256 01 00"), bytes(range.begin(), range.end() - 1)}),
       {}},
      {"empty clip request", hex("5256"), {}},
      // Last, so its arrival shows the refused ones above were read.
      {"position at half speed", cat({hex("5156 01 02 3200 03000000 40420F0000000000 2B000000")}),
       hex("1901 01 02 3200 03000000 40420F0000000000 2B000000")},
  };
  // All in one go, in order; the refused ones leave gaps in nothing.
  std::vector<bytes> expected;
  for (const auto& c : cases) {
    send(c.message);
    if (!c.page.empty()) {
      expected.push_back(c.page);
    }
  }
  client_->flush();
  ASSERT_TRUE(pump([&] { return hooks.pages().size() >= expected.size(); }));
  auto pages = hooks.pages();
  ASSERT_EQ(pages.size(), expected.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pages[i].first, "player:abc");
    EXPECT_EQ(pages[i].second, expected[i]);
  }

  // A session that did not join rewind keeps its messages to itself.
  s.rewind_viewer_id.clear();
  send_and_settle(cat({hex("5256 01 01"), range}));
  EXPECT_EQ(hooks.pages().size(), expected.size());
  EXPECT_EQ(s.state.load(), stream::running);
}
