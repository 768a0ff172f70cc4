// The input stream's packets as "InputSend" hands them to the control stream: the bytes of
// every kind, coalescing, pacing and text splitting as tables, the host-dependent variants,
// and the encryption older hosts get.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "connection_fixture.h"
#include "connection_state.h"
#include "control_stream.h"
#include "input_stream.h"
#include "lbq.h"
#include "log_capture.h"
#include "stub_host.h"

namespace {

using bytes_t = std::vector<uint8_t>;
using namespace std::chrono_literals;
using stub::le32;

struct sent_t {
  bytes_t bytes;
  uint8_t channel;
  uint32_t reliable;
  bool more;
  uint64_t us;
};

std::mutex mutex;
std::condition_variable changed;
std::vector<sent_t> sent;
std::atomic<bool> hold{false};
std::atomic<bool> holding{false}; // the sender waits inside capture()
std::atomic<int> failWith{0};

int capture(unsigned char* data, int length, uint8_t channel, uint32_t reliable, bool more) {
  while (hold) {
    holding = true;
    std::this_thread::sleep_for(1ms);
  }
  holding = false;
  std::lock_guard lock{mutex};
  sent.push_back({bytes_t(data, data + length), channel, reliable, more, QbGetMicroseconds()});
  changed.notify_all();
  return failWith;
}

bytes_t be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
bytes_t le16(uint16_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
bytes_t be16(uint16_t v) {
  return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
bytes_t lef(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return le32(v);
}
bytes_t cat(std::initializer_list<bytes_t> parts) {
  bytes_t out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}
// A whole packet: big-endian length of the rest, little-endian type, body.
bytes_t packet(uint32_t type, const bytes_t& body) {
  return cat({be32(static_cast<uint32_t>(4 + body.size())), le32(type), body});
}

const bytes_t k_startup = packet(13, le16(1));

class input_stream : public testing::Test {
protected:
  void SetUp() override {}
  void TearDown() override { stop(); }

  // A started input stream for a host version, with the sender held until release().
  void start(std::array<int, 4> version, uint32_t features = 0) {
    stop();
    test_log::clear();
    {
      std::lock_guard lock{mutex};
      sent.clear();
    }
    failWith = 0;
    ListenerCallbacks = conn_test::callbacks();
    conn_test::recorder_t::get().reset();
    std::memcpy(AppVersionQuad, version.data(), sizeof AppVersionQuad);
    std::memset(&StreamConfig, 0, sizeof StreamConfig);
    std::memcpy(StreamConfig.remoteInputAesKey, conn_test::key.data(), 16);
    for (int i = 0; i < 16; ++i) {
      StreamConfig.remoteInputAesIv[i] = static_cast<uint8_t>(0xA0 + i);
    }
    HostFeatureFlags = features;
    initializeControlStream();
    initializeInputStream();
    setInputPacketSender(capture);
    hold = true;
    ASSERT_EQ(startInputStream(), 0);
    started_ = true;
  }

  void stop() {
    if (!started_) {
      return;
    }
    hold = false;
    stopInputStream();
    destroyInputStream();
    destroyControlStream();
    setInputPacketSender(nullptr);
    started_ = false;
  }

  void release() { hold = false; }
  // Lets the sender go and waits until the start-up packet is out of the way.
  void release_past_startup() {
    release();
    wait_sent(1);
  }

  // Waits for n packets in all (the start-up packet included) and returns them.
  std::vector<sent_t> wait_sent(std::size_t n) {
    std::unique_lock lock{mutex};
    changed.wait_for(lock, 5s, [&] { return sent.size() >= n; });
    return sent;
  }
  // The packets after the start-up packet once at least `expected` of them came (or 5 s
  // passed) and then nothing more for 50 ms.
  std::vector<sent_t> settle(std::size_t expected) {
    {
      std::unique_lock lock{mutex};
      changed.wait_for(lock, 5s, [&] {
        return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [](const sent_t& s) {
                 return s.bytes != k_startup;
               })) >= expected;
      });
    }
    std::size_t count = 0;
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(50ms);
      std::lock_guard lock{mutex};
      if (sent.size() == count) {
        break;
      }
      count = sent.size();
    }
    std::lock_guard lock{mutex};
    std::vector<sent_t> out;
    for (const auto& s : sent) {
      if (s.bytes != k_startup) {
        out.push_back(s);
      }
    }
    return out;
  }

  bool started_ = false;
};

const std::array<int, 4> k_engine{7, 1, 431, -1};
const std::array<int, 4> k_other{7, 1, 431, 0};

} // namespace

TEST_F(input_stream, packets_of_every_kind_for_the_engine) {
  start(k_engine, LI_FF_PEN_TOUCH_EVENTS | LI_FF_CONTROLLER_TOUCH_EVENTS);
  struct row_t {
    const char* name;
    std::function<int()> send;
    bytes_t bytes;
    uint8_t channel;
    uint32_t reliable;
  };
  const row_t rows[] = {
      {"key down", [] { return QbSendKeyboardEvent2(0x41, KEY_ACTION_DOWN, MODIFIER_SHIFT, 0x01); },
       packet(3, cat({{0x01}, le16(0x41), {0x01}, le16(0)})), 2, 1},
      {"key up", [] { return QbSendKeyboardEvent(0xA0, KEY_ACTION_UP, 0x11); },
       packet(4, cat({{0x00}, le16(0xA0), {0x11}, le16(0)})), 2, 1},
      {"button press", [] { return QbSendMouseButtonEvent(BUTTON_ACTION_PRESS, BUTTON_RIGHT); },
       packet(8, {0x03}), 3, 1},
      {"button release", [] { return QbSendMouseButtonEvent(BUTTON_ACTION_RELEASE, BUTTON_X2); },
       packet(9, {0x05}), 3, 1},
      {"scroll", [] { return QbSendScrollEvent(-2); }, packet(10, cat({be16(0xFF10), be16(0xFF10), le16(0)})),
       3, 1},
      {"horizontal scroll", [] { return QbSendHighResHScrollEvent(45); }, packet(0x55000001, be16(45)),
       3, 1},
      {"text", [] { return QbSendUtf8TextEvent("h\xC3\xA9", 3); },
       packet(23, {'h', 0xC3, 0xA9}), 2, 1},
      {"absolute position: the reference size itself",
       [] { return QbSendMousePositionEvent(640, 360, 1280, 720); },
       packet(5, cat({be16(640), be16(360), le16(0), be16(1280), be16(720)})), 3, 1},
      {"relative motion", [] { return QbSendMouseMoveEvent(-3, 4); },
       packet(7, cat({be16(0xFFFD), be16(4)})), 3, 1},
      {"controller state, upper buttons kept",
       [] { return QbSendMultiControllerEvent(17, 0x3, 0x21000 | A_FLAG, 10, 20, -1, 2, -3, 4); },
       packet(12, cat({le16(26), le16(1), le16(3), le16(20), le16(A_FLAG | 0x1000), {10, 20},
                       le16(0xFFFF), le16(2), le16(0xFFFD), le16(4), le16(156), le16(0x2), le16(85)})),
       17, 1},
      {"battery", [] { return QbSendControllerBatteryEvent(2, 3, 80); },
       packet(0x55000007, {2, 3, 80, 0}), 18, 1},
      {"touch down", [] { return QbSendTouchEvent(LI_TOUCH_EVENT_DOWN, 7, 90, 0.5f, 0.25f, 1.0f, 0.1f, 0.2f); },
       packet(0x55000002, cat({{1, 0}, le16(90), le32(7), lef(0.5f), lef(0.25f), lef(1.0f), lef(0.1f),
                               lef(0.2f)})),
       5, 1},
      {"touch move is unreliable",
       [] { return QbSendTouchEvent(LI_TOUCH_EVENT_MOVE, 7, 0, 0.6f, 0.25f, 1.0f, 0.1f, 0.2f); },
       packet(0x55000002, cat({{3, 0}, le16(0), le32(7), lef(0.6f), lef(0.25f), lef(1.0f), lef(0.1f),
                               lef(0.2f)})),
       5, 0},
      {"pen down", [] { return QbSendPenEvent(1, 1, 2, 45, 30, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f); },
       packet(0x55000003, cat({{1, 1, 2, 0}, lef(0.1f), lef(0.2f), lef(0.3f), le16(45), {30, 0},
                               lef(0.4f), lef(0.5f)})),
       4, 1},
      {"controller touch", [] { return QbSendControllerTouchEvent2(1, 1, 1, 9, 0.5f, 0.5f, 0.7f); },
       packet(0x55000005, cat({{1, 1, 0, 1}, le32(9), lef(0.5f), lef(0.5f), lef(0.7f)})), 17, 1},
      {"gyro at rest is reliable", [] { return QbSendControllerMotionEvent(1, 2, 0, 0, 0); },
       packet(0x55000006, cat({{1, 2}, le16(0), lef(0), lef(0), lef(0)})), 33, 1},
      {"accelerometer", [] { return QbSendControllerMotionEvent(0, 1, 1.5f, -9.8f, 0.25f); },
       packet(0x55000006, cat({{0, 1}, le16(0), lef(1.5f), lef(-9.8f), lef(0.25f)})), 32, 0},
  };
  release_past_startup();
  for (const auto& row : rows) {
    {
      std::lock_guard lock{mutex};
      sent.clear();
    }
    ASSERT_EQ(row.send(), 0) << row.name;
    auto got = wait_sent(1);
    ASSERT_EQ(got.size(), 1u) << row.name;
    EXPECT_EQ(got[0].bytes, row.bytes) << row.name;
    EXPECT_EQ(got[0].channel, row.channel) << row.name;
    EXPECT_EQ(got[0].reliable, row.reliable) << row.name;
    std::this_thread::sleep_for(2ms); // past the motion pacing
  }

  // An arrival: the arrival packet (touchpad bit added for 0x100), then a neutral state.
  {
    std::lock_guard lock{mutex};
    sent.clear();
  }
  ASSERT_EQ(QbSendControllerArrivalEvent(18, 0x7, LI_CTYPE_PS, 0xFFFF, 0x100 | LI_CCAP_RUMBLE), 0);
  auto got = wait_sent(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, packet(0x55000004, cat({{2, LI_CTYPE_PS}, le16(0x10A), le32(0xFFFF)})));
  EXPECT_EQ(got[1].bytes, packet(12, cat({le16(26), le16(2), le16(7), le16(20), le16(0), {0, 0}, le16(0),
                                          le16(0), le16(0), le16(0), le16(156), le16(0), le16(85)})));
  EXPECT_EQ(got[1].channel, 18);
}

TEST_F(input_stream, hosts_outside_the_engine_family) {
  start(k_other);
  release_past_startup();
  struct row_t {
    const char* name;
    std::function<int()> send;
    bytes_t bytes;
  };
  const row_t rows[] = {
      {"right shift down clears shift, flags dropped",
       [] { return QbSendKeyboardEvent2(0xA1, KEY_ACTION_DOWN, MODIFIER_SHIFT | 0x10, 0x01); },
       packet(3, cat({{0x00}, le16(0xA1), {0x00}, le16(0)}))},
      {"left control sets control", [] { return QbSendKeyboardEvent(0xA2, KEY_ACTION_DOWN, 0); },
       packet(3, cat({{0x00}, le16(0xA2), {MODIFIER_CTRL}, le16(0)}))},
      {"windows key clears meta", [] { return QbSendKeyboardEvent(0x15B, KEY_ACTION_DOWN, MODIFIER_META); },
       packet(3, cat({{0x00}, le16(0x15B), {0x00}, le16(0)}))},
      {"absolute position: reference size minus one",
       [] { return QbSendMousePositionEvent(10, 20, 1920, 1080); },
       packet(5, cat({be16(10), be16(20), le16(0), be16(1919), be16(1079)}))},
      {"controller four slots, misc button as special, no upper bits",
       [] { return QbSendMultiControllerEvent(6, 0x35, MISC_FLAG | B_FLAG, 0, 0, 0, 0, 0, 0); },
       packet(12, cat({le16(26), le16(2), le16(5), le16(20), le16(B_FLAG | SPECIAL_FLAG), {0, 0}, le16(0),
                       le16(0), le16(0), le16(0), le16(156), le16(0), le16(85)}))},
  };
  for (const auto& row : rows) {
    {
      std::lock_guard lock{mutex};
      sent.clear();
    }
    ASSERT_EQ(row.send(), 0) << row.name;
    auto got = wait_sent(1);
    ASSERT_EQ(got.size(), 1u) << row.name;
    EXPECT_EQ(got[0].bytes, row.bytes) << row.name;
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(QbSendHighResHScrollEvent(120), LI_ERR_UNSUPPORTED);
  EXPECT_EQ(QbSendControllerBatteryEvent(0, 1, 50), LI_ERR_UNSUPPORTED);
  EXPECT_EQ(QbSendTouchEvent(1, 1, 0, 0, 0, 0, 0, 0), LI_ERR_UNSUPPORTED);
  EXPECT_EQ(QbSendPenEvent(1, 1, 0, 0, 0, 0, 0, 0, 0, 0), LI_ERR_UNSUPPORTED);
  EXPECT_EQ(QbSendControllerTouchEvent(0, 1, 1, 0, 0, 0), LI_ERR_UNSUPPORTED);
  EXPECT_EQ(QbSendControllerMotionEvent(0, 1, 0, 0, 0), LI_ERR_UNSUPPORTED);
  {
    std::lock_guard lock{mutex};
    sent.clear();
  }
  // Arrival: these hosts learn of the controller from a neutral state alone.
  ASSERT_EQ(QbSendControllerArrivalEvent(1, 0x3, LI_CTYPE_XBOX, 0xFFFF, LI_CCAP_RUMBLE), 0);
  auto got = settle(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes[4], 12);
}

// What waits in the queue merges; what does not fit 16 bits is split.
TEST_F(input_stream, coalescing_cases) {
  struct row_t {
    const char* name;
    std::array<int, 4> version;
    std::function<void()> events;
    std::vector<bytes_t> packets;
    std::vector<bool> more; // per packet, when checked
  };
  const row_t rows[] = {
      {"twenty moves become one", k_engine,
       [] {
         for (int i = 0; i < 20; ++i) {
           QbSendMouseMoveEvent(10, 0);
         }
       },
       {packet(7, cat({be16(200), be16(0)}))}, {false}},
      {"a move past 16 bits is split", k_engine,
       [] {
         for (int i = 0; i < 10; ++i) {
           QbSendMouseMoveEvent(7000, -3);
         }
       },
       {packet(7, cat({be16(32767), be16(0xFFE2)})), packet(7, cat({be16(32767), be16(0)})),
        packet(7, cat({be16(4466), be16(0)}))},
       {true, true, false}},
      {"the last position wins", k_engine,
       [] {
         QbSendMousePositionEvent(1, 2, 100, 100);
         QbSendMousePositionEvent(30, 40, 200, 100);
       },
       {packet(5, cat({be16(30), be16(40), le16(0), be16(200), be16(100)}))}, {}},
      {"scroll halves add up on accumulating hosts", k_other,
       [] {
         QbSendHighResScrollEvent(60);
         QbSendHighResScrollEvent(60);
         QbSendHighResScrollEvent(-30);
         QbSendHighResScrollEvent(40);
       },
       {packet(10, cat({be16(120), be16(120), le16(0)}))}, {}},
      {"scroll halves go as they come to the engine", k_engine,
       [] {
         QbSendHighResScrollEvent(60);
         QbSendHighResScrollEvent(60);
       },
       {packet(10, cat({be16(60), be16(60), le16(0)})), packet(10, cat({be16(60), be16(60), le16(0)}))},
       {}},
      {"stick moves merge, a button makes a new packet", k_engine,
       [] {
         QbSendControllerEvent(0, 0, 0, 100, 0, 0, 0);
         QbSendControllerEvent(0, 0, 0, 200, 0, 0, 0);
         QbSendControllerEvent(A_FLAG, 0, 0, 200, 0, 0, 0);
         QbSendControllerEvent(A_FLAG, 0, 0, 300, 0, 0, 0);
       },
       {packet(12, cat({le16(26), le16(0), le16(1), le16(20), le16(0), {0, 0}, le16(200), le16(0),
                        le16(0), le16(0), le16(156), le16(0), le16(85)})),
        packet(12, cat({le16(26), le16(0), le16(1), le16(20), le16(A_FLAG), {0, 0}, le16(300), le16(0),
                        le16(0), le16(0), le16(156), le16(0), le16(85)}))},
       {}},
      {"sensor updates merge per controller and kind", k_engine,
       [] {
         QbSendControllerMotionEvent(0, 1, 1, 1, 1);
         QbSendControllerMotionEvent(0, 1, 2, 2, 2);
         QbSendControllerMotionEvent(0, 2, 3, 3, 3);
       },
       {packet(0x55000006, cat({{0, 1}, le16(0), lef(2), lef(2), lef(2)})),
        packet(0x55000006, cat({{0, 2}, le16(0), lef(3), lef(3), lef(3)}))},
       {}},
      {"pen motion with the same buttons keeps only the newest", k_engine,
       [] {
         QbSendPenEvent(3, 1, 0, 0, 0, 0.1f, 0.1f, 0, 0, 0);
         QbSendPenEvent(3, 1, 0, 0, 0, 0.2f, 0.2f, 0, 0, 0);
         QbSendPenEvent(3, 1, 0, 0, 0, 0.3f, 0.3f, 0, 0, 0);
       },
       {packet(0x55000003, cat({{3, 1, 0, 0}, lef(0.3f), lef(0.3f), lef(0), le16(0), {0, 0}, lef(0),
                                lef(0)}))},
       {}},
  };
  for (const auto& row : rows) {
    start(row.version, LI_FF_PEN_TOUCH_EVENTS | LI_FF_CONTROLLER_TOUCH_EVENTS);
    row.events();
    release();
    const auto got = settle(row.packets.size());
    ASSERT_EQ(got.size(), row.packets.size()) << row.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bytes, row.packets[i]) << row.name << " packet " << i;
      if (i < row.more.size()) {
        EXPECT_EQ(got[i].more, row.more[i]) << row.name << " packet " << i;
      }
    }
  }
}

TEST_F(input_stream, text_splitting_cases) {
  struct row_t {
    const char* name;
    std::array<int, 4> version;
    std::string text;
    std::vector<std::string> pieces;
  };
  const std::string forty(40, 'a');
  const std::string crossing = std::string(30, 'b') + "\xE2\x82\xAC" + "c"; // the euro sign at 30
  const row_t rows[] = {
      {"40 bytes to the engine", k_engine, forty, {std::string(32, 'a'), std::string(8, 'a')}},
      {"a character crossing byte 32 starts the next piece", k_engine, crossing,
       {std::string(30, 'b'), "\xE2\x82\xAC" "c"}},
      {"one character per packet elsewhere", k_other, "x\xC3\xA9y", {"x", "\xC3\xA9", "y"}},
      {"an invalid lead byte ends the text", k_engine, "ab\xFF" "cd", {"ab"}},
      {"a character cut off by the end is not sent", k_engine, "ab\xE2\x82", {"ab"}},
  };
  for (const auto& row : rows) {
    start(row.version);
    release();
    ASSERT_EQ(QbSendUtf8TextEvent(row.text.data(), static_cast<unsigned>(row.text.size())), 0);
    const auto got = settle(row.pieces.size());
    ASSERT_EQ(got.size(), row.pieces.size()) << row.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const bytes_t want = packet(23, bytes_t(row.pieces[i].begin(), row.pieces[i].end()));
      EXPECT_EQ(got[i].bytes, want) << row.name << " piece " << i;
      EXPECT_EQ(got[i].more, i + 1 < got.size()) << row.name << " piece " << i;
      EXPECT_EQ(got[i].channel, 2);
    }
  }
}

TEST_F(input_stream, invalid_lead_byte_is_logged) {
  start(k_engine);
  release();
  ASSERT_EQ(QbSendUtf8TextEvent("\x80", 1), 0);
  EXPECT_TRUE(test_log::wait_for("Invalid unicode code point starting byte: 80\n", 5000));
  EXPECT_TRUE(settle(0).empty()) << "nothing of the text is sent";
}

// Mouse motion leaves at most one packet per millisecond, relative and absolute sharing the
// pace. Each event waits for its packet, so none merges with the next however busy the machine.
TEST_F(input_stream, motion_is_paced) {
  start(k_engine, LI_FF_PEN_TOUCH_EVENTS);
  release_past_startup();
  constexpr std::size_t k_events = 40;
  for (std::size_t i = 0; i < k_events; ++i) {
    if (i % 2 == 0) {
      ASSERT_EQ(QbSendMouseMoveEvent(1, 0), 0);
    } else {
      ASSERT_EQ(QbSendMousePositionEvent(static_cast<short>(i), 0, 100, 100), 0);
    }
    ASSERT_GE(wait_sent(i + 2).size(), i + 2) << "event " << i;
  }
  const auto got = settle(k_events);
  ASSERT_EQ(got.size(), k_events);
  // Each packet leaves at least 1 ms after the one before. A capture time comes a moment after
  // its packet's pacing, a moment a busy machine may stretch, so the span to the last packet
  // is measured from the best start among the first half.
  int64_t best = INT64_MIN;
  for (std::size_t j = 0; j < k_events / 2; ++j) {
    const int64_t span = static_cast<int64_t>(got.back().us - got[j].us);
    best = std::max(best, span - static_cast<int64_t>(k_events - 1 - j) * 1000);
  }
  EXPECT_GE(best, -500);
  int total = 0;
  for (const auto& p : got) {
    if (p.bytes[4] == 7) {
      total += static_cast<int16_t>(p.bytes[8] << 8 | p.bytes[9]);
    }
  }
  EXPECT_EQ(total, static_cast<int>(k_events / 2)) << "no motion lost";
}

// A relative move sent as a position starts from the last position sent, as a fraction of its
// reference size; a reference of one pixel (no fraction to take) counts as the origin.
TEST_F(input_stream, move_as_position_starts_from_the_last_position) {
  struct row_t {
    const char* name;
    std::array<short, 4> last;
    std::array<short, 4> move;
    std::array<short, 2> want;
  };
  const row_t rows[] = {
      {"the middle, scaled to the new size", {50, 25, 101, 51}, {10, -5, 200, 100}, {110, 45}},
      {"clamped to the reference", {100, 50, 101, 51}, {500, 500, 200, 100}, {200, 100}},
      {"a one-pixel reference", {0, 0, 1, 1}, {5, 7, 100, 100}, {5, 7}},
  };
  for (const auto& row : rows) {
    start(k_engine);
    release_past_startup();
    ASSERT_EQ(QbSendMousePositionEvent(row.last[0], row.last[1], row.last[2], row.last[3]), 0);
    ASSERT_GE(wait_sent(2).size(), 2u) << row.name;
    ASSERT_EQ(QbSendMouseMoveAsMousePositionEvent(row.move[0], row.move[1], row.move[2], row.move[3]), 0);
    const auto got = settle(2);
    ASSERT_EQ(got.size(), 2u) << row.name;
    EXPECT_EQ(got[1].bytes, packet(5, cat({be16(static_cast<uint16_t>(row.want[0])),
                                           be16(static_cast<uint16_t>(row.want[1])), le16(0),
                                           be16(static_cast<uint16_t>(row.move[2])),
                                           be16(static_cast<uint16_t>(row.move[3]))})))
        << row.name;
  }
}

TEST_F(input_stream, refusals) {
  start(k_engine, LI_FF_CONTROLLER_TOUCH_EVENTS);
  EXPECT_EQ(QbSendControllerMotionEvent(0, 0, 1, 1, 1), -3);
  EXPECT_EQ(QbSendControllerMotionEvent(0, 3, 1, 1, 1), -3);
  EXPECT_EQ(QbSendMouseMoveEvent(0, 0), 0);
  EXPECT_EQ(QbSendHighResScrollEvent(0), 0);
  // The queue holds 150 packets (the start-up packet is with the held sender).
  for (int i = 0; i < 500 && !holding; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(holding);
  int result = 0;
  int queued = 0;
  while ((result = QbSendMouseButtonEvent(BUTTON_ACTION_PRESS, 1)) == 0) {
    ++queued;
  }
  EXPECT_EQ(result, LBQ_FULL);
  EXPECT_EQ(queued, 150);
  EXPECT_TRUE(test_log::contains("Input queue reached maximum size limit\n"));
  release();
  stopInputStream();
  EXPECT_EQ(QbSendMouseButtonEvent(BUTTON_ACTION_PRESS, 1), -2);
  EXPECT_EQ(QbSendKeyboardEvent(0x41, KEY_ACTION_DOWN, 0), -2);
  destroyInputStream();
  destroyControlStream();
  setInputPacketSender(nullptr);
  started_ = false;
  std::lock_guard lock{mutex};
  EXPECT_EQ(sent.size(), 151u) << "the queue drains on stop";
}

TEST_F(input_stream, failed_send_ends_the_connection) {
  start(k_engine);
  failWith = -1;
  release();
  auto got = wait_sent(1);
  ASSERT_TRUE(conn_test::recorder_t::get().wait_for("terminated -1", 5000ms));
  EXPECT_TRUE(test_log::contains("Input: sendInputPacketOnControlStream() failed: -1\n"));
}

namespace {

bytes_t aes(const EVP_CIPHER* cipher, bool gcm, const bytes_t& iv, const bytes_t& in, bytes_t* tag,
            EVP_CIPHER_CTX* ctx, bool keep) {
  if (!keep) {
    EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
    if (gcm) {
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
    }
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, conn_test::key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
  }
  bytes_t out(in.size() + 16);
  int n = 0;
  EVP_DecryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  if (gcm) {
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag->data());
    int f = 0;
    if (EVP_DecryptFinal_ex(ctx, out.data() + n, &f) != 1) {
      return {};
    }
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
}

} // namespace

// Hosts up to 7.1.430 get every packet sealed with the input key: GCM with the IV taken from
// each message's last 16 bytes for major 7, one CBC chain with padding for older majors.
TEST_F(input_stream, older_hosts_get_sealed_input) {
  for (const std::array<int, 4> version : {std::array<int, 4>{7, 1, 415, 0}, std::array<int, 4>{6, 0, 0, 0}}) {
    start(version);
    const bool gcm = version[0] == 7;
    QbSendKeyboardEvent(0x41, KEY_ACTION_DOWN, 0);
    QbSendControllerEvent(X_FLAG, 1, 2, 3, 4, 5, 6);
    QbSendMouseButtonEvent(BUTTON_ACTION_PRESS, BUTTON_LEFT);
    QbSendUtf8TextEvent("z", 1);
    std::vector<bytes_t> plain{
        packet(3, cat({{0}, le16(0x41), {0}, le16(0)})),
        packet(12, cat({le16(26), le16(0), le16(1), le16(20), le16(X_FLAG), {1, 2}, le16(3), le16(4),
                        le16(5), le16(6), le16(156), le16(0), le16(85)})),
        packet(8, {1}), packet(23, {'z'})};
    if (gcm) {
      plain.insert(plain.begin(), k_startup); // hosts from 7.1.0 on
    }
    release();
    const auto got = wait_sent(plain.size());
    ASSERT_EQ(got.size(), plain.size());
    bytes_t iv(StreamConfig.remoteInputAesIv, StreamConfig.remoteInputAesIv + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (std::size_t i = 0; i < got.size(); ++i) {
      const bytes_t& m = got[i].bytes;
      const uint32_t length = static_cast<uint32_t>(m[0]) << 24 | m[1] << 16 | m[2] << 8 | m[3];
      ASSERT_EQ(length + 4, m.size());
      bytes_t opened;
      if (gcm) {
        bytes_t tag(m.begin() + 4, m.begin() + 20);
        opened = aes(EVP_aes_128_gcm(), true, iv, bytes_t(m.begin() + 20, m.end()), &tag, ctx, false);
        if (length >= 32) {
          iv.assign(m.end() - 16, m.end());
        }
      } else {
        opened = aes(EVP_aes_128_cbc(), false, iv, bytes_t(m.begin() + 4, m.end()), nullptr, ctx,
                     i > 0);
        bytes_t padded = plain[i];
        const std::size_t pad = (16 - padded.size() % 16) % 16;
        padded.insert(padded.end(), pad, static_cast<uint8_t>(pad));
        EXPECT_EQ(opened, padded) << "packet " << i;
        continue;
      }
      EXPECT_EQ(opened, plain[i]) << "packet " << i;
    }
    EVP_CIPHER_CTX_free(ctx);
  }
}
