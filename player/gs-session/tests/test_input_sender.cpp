// The input sender and transport: relative motion split into 16-bit parts, text cut into
// chunks by host, runs of pen hovers collapsed, motion reliability, the input envelope's IV
// rule and size limit, and how a packet rides the control stream by host.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "connection_fakes.h"
#include "gs_session/crypto.h"
#include "gs_session/input.h"

using namespace gs_session;
using namespace gs_session::input;
namespace gs = gs_input::stream;
namespace pk = gs_input::packet;

namespace {

std::uint32_t type_of(const std::vector<std::uint8_t>& p) {
  return p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<std::uint32_t>(p[7]) << 24);
}

class fake_clock_t : public gs::InputClock {
public:
  std::uint64_t millis() override { return now; }
  void sleep_ms(std::uint64_t ms) override {
    sleeps.push_back(ms);
    now += ms;
  }
  std::uint64_t now = 100;
  std::vector<std::uint64_t> sleeps;
};

struct sent_t {
  std::vector<std::uint8_t> packet;
  std::uint8_t channel;
  bool reliable;
  bool more;
};

class recording_sink_t : public gs::InputSink {
public:
  bool send(std::span<const std::uint8_t> p, std::uint8_t channel, bool reliable,
            bool more) override {
    sent.push_back({{p.begin(), p.end()}, channel, reliable, more});
    return true;
  }
  void flush() override { ++flushes; }
  bool data_in_transit() override { return transit_polls-- > 0; }
  std::vector<sent_t> sent;
  int flushes = 0;
  int transit_polls = 0;
};

// Queues events on a started stream, then lets the sender drain them and end.
struct sender_t {
  explicit sender_t(gs::HostVersion version, std::uint32_t features = 3)
      : clock{std::make_shared<fake_clock_t>()},
        stream{gs::HostFacts{version, features}, clock} {
    stream.set_logger([this](std::string_view line) { warnings.emplace_back(line); });
    stream.start();
  }
  std::vector<sent_t> run() {
    stream.stop();
    run_input_sender(stream, sink);
    std::vector<sent_t> out;
    for (auto& s : sink.sent) {
      if (type_of(s.packet) != pk::type::start) {
        out.push_back(s);
      }
    }
    return out;
  }
  std::shared_ptr<fake_clock_t> clock;
  gs::InputStream stream;
  recording_sink_t sink;
  std::vector<std::string> warnings;
};

std::int16_t be16(const sent_t& s, std::size_t at) {
  return static_cast<std::int16_t>((s.packet[at] << 8) | s.packet[at + 1]);
}

constexpr gs::HostVersion engine{7, 1, 431, -1};
constexpr gs::HostVersion gfe{7, 1, 431, 0};

} // namespace

TEST(InputSender, RelativeMotionLeavesIn16BitParts) {
  sender_t s{engine};
  for (const std::int16_t dx : {32767, 32767, 4466}) {
    ASSERT_EQ(s.stream.send(gs::MouseMoveEvent{dx, static_cast<std::int16_t>(dx == 4466 ? -5 : 0)}), 0);
  }
  const auto sent = s.run();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(be16(sent[0], 8), 32767);
  EXPECT_EQ(be16(sent[0], 10), -5);
  EXPECT_EQ(be16(sent[1], 8), 32767);
  EXPECT_EQ(be16(sent[1], 10), 0);
  EXPECT_EQ(be16(sent[2], 8), 4466);
  EXPECT_TRUE(sent[0].more);
  EXPECT_TRUE(sent[1].more);
  EXPECT_FALSE(sent[2].more);
}

TEST(InputSender, TextByHost) {
  const std::string forty(40, 'k');
  sender_t ext{engine};
  ASSERT_EQ(ext.stream.send(gs::TextEvent{forty}), 0);
  auto sent = ext.run();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].packet.size(), 8u + 32);
  EXPECT_EQ(sent[1].packet.size(), 8u + 8);
  EXPECT_TRUE(sent[0].more);
  EXPECT_FALSE(sent[1].more);
  EXPECT_TRUE(ext.clock->sleeps.empty());

  sender_t old{gfe};
  old.sink.transit_polls = 3;
  ASSERT_EQ(old.stream.send(gs::TextEvent{forty}), 0);
  sent = old.run();
  EXPECT_EQ(sent.size(), 40u) << "one code point each";
  EXPECT_EQ(old.clock->sleeps, (std::vector<std::uint64_t>{10, 10, 10, 50}))
      << "after the control stream has nothing in transit, and 50 ms more";
  EXPECT_GE(old.sink.flushes, 1);

  sender_t bad{engine};
  ASSERT_EQ(bad.stream.send(gs::TextEvent{std::string{"ab\xff" "cd"}}), 0);
  sent = bad.run();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::string(sent[0].packet.begin() + 8, sent[0].packet.end()), "ab");
  EXPECT_EQ(bad.warnings, (std::vector<std::string>{"Invalid unicode code point starting byte: ff"}));
}

TEST(InputSender, SplitText) {
  struct row_t {
    std::string text;
    bool extended;
    std::vector<std::string> chunks;
  };
  const std::string euro = "\xe2\x82\xac"; // three bytes
  std::string thirty_one(31, 'a');
  const row_t rows[] = {
      {thirty_one + euro, true, {thirty_one, euro}},
      {std::string(30, 'a') + "\xc3\xa9", true, {std::string(30, 'a') + "\xc3\xa9"}},
      {"x" + euro + "y", false, {"x", euro, "y"}},
      {"x\xe2\x82", true, {"x\xe2\x82"}}, // cut off by the end: sent as far as it goes
      {"", true, {}},
  };
  for (const auto& row : rows) {
    const auto split = split_text(row.text, row.extended);
    std::vector<std::string> got(split.chunks.begin(), split.chunks.end());
    EXPECT_EQ(got, row.chunks) << row.text;
    EXPECT_FALSE(split.invalid);
  }
}

TEST(InputSender, PenRunsCollapseAndMotionReliability) {
  sender_t s{engine};
  for (int i = 0; i < 10; ++i) {
    gs::PenEvent e;
    e.pen.event_type = 0; // hover
    e.pen.x = static_cast<float>(i) / 10;
    ASSERT_EQ(s.stream.send(e), 0);
  }
  ASSERT_EQ(s.stream.send(gs::GamepadMotionEvent{0, 2, 0, 0, 0}), 0);
  ASSERT_EQ(s.stream.send(gs::GamepadMotionEvent{1, 1, 0, 0, 0}), 0);
  const auto sent = s.run();
  std::vector<sent_t> pens, motions;
  for (const auto& p : sent) {
    const auto type = type_of(p.packet);
    (type == pk::type::pen ? pens : motions).push_back(p);
  }
  ASSERT_EQ(pens.size(), 1u) << "the newest of the run";
  float x = 0;
  std::memcpy(&x, pens[0].packet.data() + 12, 4);
  EXPECT_FLOAT_EQ(x, 0.9f);
  ASSERT_EQ(motions.size(), 2u);
  EXPECT_TRUE(motions[0].reliable) << "a gyroscope at rest";
  EXPECT_FALSE(motions[1].reliable);
}

TEST(InputCrypto, GcmIvChainsOnlyFromLongMessagesAndTheSizeLimit) {
  const crypto::Key key{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  const std::array<std::uint8_t, 16> iv{1};
  InputCrypto c{7, key, iv};
  const auto nine = c.seal(std::vector<std::uint8_t>(9, 1));
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->size(), 4u + 25);
  EXPECT_EQ((*nine)[3], 25);
  EXPECT_EQ(c.iv(), iv) << "25 encrypted bytes leave the IV";
  const auto eighteen = c.seal(std::vector<std::uint8_t>(18, 2));
  ASSERT_TRUE(eighteen);
  EXPECT_EQ(eighteen->size(), 4u + 34);
  EXPECT_TRUE(std::equal(c.iv().begin(), c.iv().end(), eighteen->end() - 16));
  // The host opens it with the IV before: tag first, then the cipher text.
  std::vector<std::uint8_t> data(eighteen->begin() + 4 + 16, eighteen->end());
  crypto::Tag tag;
  std::copy_n(eighteen->begin() + 4, 16, tag.begin());
  EXPECT_TRUE(crypto::gcm_decrypt(key, iv, tag, data));
  EXPECT_EQ(data, std::vector<std::uint8_t>(18, 2));

  EXPECT_TRUE(c.seal(std::vector<std::uint8_t>(108, 0))) << "124 encrypted bytes";
  EXPECT_FALSE(c.seal(std::vector<std::uint8_t>(109, 0))) << "125";
  InputCrypto cbc{6, key, iv};
  EXPECT_EQ(cbc.seal(std::vector<std::uint8_t>(17, 0))->size(), 4u + 32);
  EXPECT_FALSE(cbc.seal(std::vector<std::uint8_t>(125, 0)));
}

TEST(InputTransport, ByHostPlainOrSealedInTheInputMessage) {
  struct row_t {
    const char* version;
    bool plain;
  };
  for (const row_t row : {row_t{"7.1.431.-1", true}, row_t{"7.1.430.0", false}}) {
    auto listener = std::make_shared<test::stage_listener_t>();
    auto callbacks =
        std::make_shared<listener::Callbacks>(listener, std::make_shared<std::atomic<bool>>(false));
    control::ControlSettings cs;
    cs.version = config::extract_version_quad_from_string(row.version);
    auto shared = std::make_shared<control::Shared>(
        cs, callbacks, std::make_shared<tallowfen::TallowfenSession>(tallowfen::TallowfenConfig{}));
    std::vector<control::OutgoingMessage> out;
    shared->send_override = [&](const control::OutgoingMessage& m) {
      out.push_back(m);
      return true;
    };
    InputSettings settings;
    settings.version = cs.version;
    InputTransport transport{settings, shared, callbacks, nullptr};
    EXPECT_EQ(transport.plain_on_control(), row.plain);
    const std::vector<std::uint8_t> key_down(14, 3);
    ASSERT_TRUE(transport.send(key_down, 5, true, true));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 0x0206);
    EXPECT_EQ(out[0].channel, 5);
    EXPECT_EQ(out[0].flags, 1u);
    EXPECT_TRUE(out[0].more_data);
    EXPECT_EQ(out[0].payload.size(), row.plain ? 14u : 4u + 16 + 14) << row.version;

    // Too large to seal: the connection ends once, with -1.
    const bool sealed_ok = transport.send(std::vector<std::uint8_t>(109, 0), 0, false, false);
    EXPECT_EQ(sealed_ok, row.plain);
    if (!row.plain) {
      EXPECT_NE(listener->log().find("Input: Encryption failed: -1\n"), std::string::npos);
    }
    shared->send_override = [](const control::OutgoingMessage&) { return false; };
    EXPECT_FALSE(transport.send(key_down, 0, false, false));
    EXPECT_NE(listener->log().find("Input: sendInputPacketOnControlStream() failed: -1\n"),
              std::string::npos);
  }
}
