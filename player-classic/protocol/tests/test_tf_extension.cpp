// The engine extension's pure parts and settings: capability words, the launch query, the
// message layouts, the parsers' refusals, the clock estimator and the dispatch gates.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "connection_state.h"
#include "protocol/qb_protocol.h"
#include "tf_internal.h"

namespace {

using bytes_t = std::vector<uint8_t>;

void put16(bytes_t& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(bytes_t& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
void put64(bytes_t& b, size_t at, uint64_t v) {
  put32(b, at, static_cast<uint32_t>(v));
  put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

std::vector<std::pair<uint16_t, size_t>> handled;
void record_handler(uint16_t type, const uint8_t*, uint16_t length) {
  handled.emplace_back(type, length);
}

int rosters = 0;
void count_roster(const TF_COACH_ROSTER*) {
  ++rosters;
}

class tf_settings : public testing::Test {
protected:
  void SetUp() override { tfResetConfiguration(); }
  void TearDown() override { tfResetConfiguration(); }
};

} // namespace

TEST_F(tf_settings, capability_words_by_host_kind) {
  struct case_t {
    int kind;
    uint32_t host;
    uint32_t client;
    uint32_t host_after_rule;
    uint32_t effective;
  };
  for (auto c : {case_t{TF_HOST_ENGINE, 0xFFFF, 0x3FF, 0x009, 0x009},
                 case_t{TF_HOST_ENGINE_WITH_CAPS, 0x651, 0xFFFF, 0x651, 0x651},
                 case_t{TF_HOST_ENGINE_WITH_CAPS, 0xFFFF, 0xFFFF, 0xFFFF, 0x7D9},
                 case_t{TF_HOST_NONE, 0x651, 0xFFFF, 0, 0}, case_t{7, 0x651, 0xFFFF, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << std::hex << c.host << " " << c.client);
    QbSetTallowfenHost(c.kind, c.host);
    QbSetTallowfenCapabilities(c.client);
    TF_CAPABILITIES caps = QbGetTallowfenCapabilities();
    EXPECT_EQ(caps.client, c.client);
    EXPECT_EQ(caps.host, c.host_after_rule);
    EXPECT_EQ(caps.effective, c.effective);
  }
}

TEST_F(tf_settings, launch_query_table) {
  struct case_t {
    int view;
    uint32_t caps;
    int goal;
    const char* text;
  };
  for (auto c : {case_t{TF_VIEW_FILL, 0x251, 2, "&corever=1&tfview=fill&tfcaps=251&tfgoal=balanced"},
                 case_t{TF_VIEW_NONE, 0, 0, "&corever=1"},
                 case_t{TF_VIEW_FIT, 0x7d9, 1, "&corever=1&tfview=fit&tfcaps=7d9&tfgoal=performance"},
                 case_t{TF_VIEW_FIT, 0, 3, "&corever=1&tfview=fit&tfgoal=quality"},
                 case_t{5, 0x1, 9, "&corever=1&tfcaps=1"}}) {
    char out[TF_LAUNCH_QUERY_SIZE];
    EXPECT_EQ(TfBuildLaunchQuery(out, sizeof out, c.view, c.caps, c.goal),
              static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(out, c.text);
  }
  char tiny[8];
  EXPECT_EQ(TfBuildLaunchQuery(tiny, sizeof tiny, TF_VIEW_NONE, 0, 0), -1);

  // Not the engine: only the core version; the engine: its settings, cleared by a reset.
  EXPECT_STREQ(QbGetLaunchUrlQueryParameters(), "&corever=1");
  QbSetTallowfenHost(TF_HOST_ENGINE_WITH_CAPS, 0x651);
  QbSetTallowfenCapabilities(0x7D9);
  QbSetTallowfenInitialViewMode(TF_VIEW_FILL);
  QbSetTallowfenGoal(TF_GOAL_BALANCED);
  QbSetTallowfenGoal(9); // ignored
  EXPECT_STREQ(QbGetLaunchUrlQueryParameters(), "&corever=1&tfview=fill&tfcaps=651&tfgoal=balanced");
  tfResetConfiguration();
  EXPECT_STREQ(QbGetLaunchUrlQueryParameters(), "&corever=1");
  EXPECT_EQ(QbGetTallowfenCapabilities().effective, 0u);
}

TEST(tf_codec, outgoing_layouts) {
  uint8_t view[20];
  ASSERT_EQ(TfSerializeView(view, 1, 0.25f, 0.5f, 0.5f, 0.25f), 20);
  float left;
  std::memcpy(&left, view + 4, 4);
  EXPECT_EQ(view[0], 1);
  EXPECT_EQ(view[1], 1);
  EXPECT_EQ(view[2] | view[3], 0);
  EXPECT_EQ(left, 0.25f);

  uint8_t visibility[2];
  ASSERT_EQ(TfSerializeVisibility(visibility, false), 2);
  EXPECT_EQ(bytes_t(visibility, visibility + 2), (bytes_t{1, 0}));

  uint8_t prefs[13];
  ASSERT_EQ(TfSerializePrefs(prefs, true, 60, 20000, 3, 7000), 13);
  EXPECT_EQ(bytes_t(prefs, prefs + 13),
            (bytes_t{1, 1, 60, 0, 0x20, 0x4E, 0, 0, 3, 0x58, 0x1B, 0, 0}));
  TfSerializePrefs(prefs, false, 0, 0, 4, 0);
  EXPECT_EQ(prefs[8], 0); // goals above 3 go as 0

  uint8_t ping[16];
  ASSERT_EQ(TfSerializeClockPing(ping, 0x0102, 0x1122334455667788ull), 16);
  EXPECT_EQ(bytes_t(ping, ping + 16),
            (bytes_t{1, 0, 2, 1, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));

  uint8_t pointer[24];
  ASSERT_EQ(TfSerializeCoachPointer(pointer, 5, 0x0201, 0x0403, 0x0605, 0x0A090807, 0x1, 0xDDCCBBAA), 24);
  EXPECT_EQ(bytes_t(pointer, pointer + 24),
            (bytes_t{1, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 1, 0, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}));

  uint8_t mode[4];
  ASSERT_EQ(TfSerializeCoachMode(mode, 2), 4);
  EXPECT_EQ(bytes_t(mode, mode + 4), (bytes_t{1, 2, 0, 0}));
  ASSERT_EQ(TfSerializeCoachRequest(mode, 2), 4);
}

TEST(tf_codec, coach_ink_checks_its_phase_and_points) {
  TF_COACH_INK ink{};
  ink.phase = 0;
  ink.pointCount = 3;
  ink.value7 = 0x01020304;
  for (int i = 0; i < 3; ++i) {
    ink.points[i] = {static_cast<uint16_t>(i + 1), static_cast<uint16_t>(100 + i)};
  }
  uint8_t out[TF_COACH_INK_MAX_SIZE];
  ASSERT_EQ(TfSerializeCoachInk(out, sizeof out, &ink), 28 + 12);
  EXPECT_EQ(out[20], 3);
  EXPECT_EQ(out[21] | out[22] | out[23], 0);
  EXPECT_EQ(out[24], 0x04);
  EXPECT_EQ(out[28], 1);
  EXPECT_EQ(out[30], 100);
  EXPECT_EQ(TfSerializeCoachInk(out, 30, &ink), -1); // does not fit

  struct case_t {
    uint8_t phase;
    uint8_t points;
    bool valid;
  };
  for (auto c : {case_t{1, 1, true}, case_t{1, 2, false}, case_t{1, 0, false}, case_t{2, 0, true},
                 case_t{2, 1, false}, case_t{3, 0, false}, case_t{0, 32, true}, case_t{0, 33, false}}) {
    ink.phase = c.phase;
    ink.pointCount = c.points;
    EXPECT_EQ(TfSerializeCoachInk(out, sizeof out, &ink) >= 0, c.valid)
        << int(c.phase) << " " << int(c.points);
  }
}

TEST(tf_codec, parsers_read_the_layouts_and_refuse_short_or_unversioned_input) {
  bytes_t pong(32, 0);
  pong[0] = 1;
  put16(pong, 2, 7);
  put64(pong, 8, 1000);
  put64(pong, 16, 5000);
  put64(pong, 24, 5100);
  TF_CLOCK_PONG p{};
  ASSERT_TRUE(TfParseClockPong(pong.data(), pong.size(), &p));
  EXPECT_EQ(p.pingNumber, 7);
  EXPECT_EQ(p.localSendUs, 1000u);
  EXPECT_EQ(p.hostReceiveUs, 5000u);
  EXPECT_EQ(p.hostSendUs, 5100u);
  EXPECT_FALSE(TfParseClockPong(pong.data(), 31, &p));
  pong[0] = 0;
  EXPECT_FALSE(TfParseClockPong(pong.data(), pong.size(), &p));
  EXPECT_FALSE(TfParseClockPong(nullptr, 32, &p));

  bytes_t timing(40, 0);
  timing[0] = 1;
  put16(timing, 2, 60);
  put32(timing, 4, 1000);
  for (int i = 0; i < 8; ++i) {
    put32(timing, 8 + 4 * static_cast<size_t>(i), 100u + static_cast<uint32_t>(i));
  }
  TF_HOST_TIMING t{};
  ASSERT_TRUE(TfParseHostTiming(timing.data(), timing.size(), &t));
  EXPECT_EQ(t.frames, 60);
  EXPECT_EQ(t.periodMs, 1000u);
  EXPECT_EQ(t.captureToEncode.averageUs, 100u);
  EXPECT_EQ(t.send.maximumUs, 107u);
  EXPECT_FALSE(TfParseHostTiming(timing.data(), 39, &t));

  bytes_t budget(20, 0);
  budget[0] = 1;
  budget[1] = 2;
  budget[2] = 3;
  budget[3] = 4;
  put16(budget, 4, 1080);
  put16(budget, 6, 60);
  put32(budget, 8, 20000);
  put32(budget, 12, 50000);
  put32(budget, 16, 1000);
  TF_BUDGET b{};
  ASSERT_TRUE(TfParseBudget(budget.data(), budget.size(), &b));
  EXPECT_EQ(b.path, 2);
  EXPECT_EQ(b.goal, 3);
  EXPECT_EQ(b.limit, 4);
  EXPECT_EQ(b.value1, (60u << 16) | 1080u);
  EXPECT_EQ(b.value4, 50000u);
  EXPECT_EQ(b.value5, 1000u);
  EXPECT_FALSE(TfParseBudget(budget.data(), 19, &b));

  bytes_t header(24, 0);
  header[0] = 0x81;
  put64(header, 8, 123456);
  put32(header, 16, 99);
  TF_FRAME_TIMING_HEADER h{};
  ASSERT_TRUE(TfParseTimingFrameHeader(header.data(), header.size(), &h));
  EXPECT_EQ(h.hostFrameUs, 123456u);
  EXPECT_EQ(h.value, 99u);
  header[0] = 0x80;
  EXPECT_FALSE(TfParseTimingFrameHeader(header.data(), header.size(), &h));
}

TEST(tf_codec, coach_parsers) {
  // A roster of two entries, the second name cut at its first zero byte.
  bytes_t roster = {1, 7, 8, 2, 0x34, 0x12, 0, 0, 1, 0, 0, 0};
  roster.insert(roster.end(), {1, 2, 3, 4, 3, 'a', 'b', 'c'});
  roster.insert(roster.end(), {5, 6, 7, 8, 4, 'x', 0, 'y', 'z'});
  TF_COACH_ROSTER r{};
  ASSERT_TRUE(TfParseCoachRoster(roster.data(), roster.size(), &r));
  EXPECT_EQ(r.entryCount, 2);
  EXPECT_EQ(r.value3, 0x1234);
  EXPECT_STREQ(r.entries[0].name, "abc");
  EXPECT_EQ(r.entries[1].nameLength, 1);
  EXPECT_FALSE(TfParseCoachRoster(roster.data(), roster.size() - 1, &r)); // entry cut short

  // A 33-byte name drops the whole roster.
  bytes_t long_name = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 33};
  long_name.insert(long_name.end(), 33, 'n');
  EXPECT_FALSE(TfParseCoachRoster(long_name.data(), long_name.size(), &r));
  bytes_t too_many = {1, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(TfParseCoachRoster(too_many.data(), too_many.size(), &r));

  bytes_t pointers(8 + 32, 0);
  pointers[0] = 1;
  pointers[1] = 2;
  put32(pointers, 4, 77);
  pointers[8] = 9;
  put64(pointers, 8 + 16 + 8, 0xABCDEF);
  TF_COACH_POINTERS ps{};
  ASSERT_TRUE(TfParseCoachPointers(pointers.data(), pointers.size(), &ps));
  EXPECT_EQ(ps.count, 2);
  EXPECT_EQ(ps.value1, 77u);
  EXPECT_EQ(ps.entries[0].value1, 9);
  EXPECT_EQ(ps.entries[1].value6, 0xABCDEFu);
  EXPECT_FALSE(TfParseCoachPointers(pointers.data(), pointers.size() - 1, &ps));
  pointers[1] = 0;
  EXPECT_FALSE(TfParseCoachPointers(pointers.data(), pointers.size(), &ps));
  pointers[1] = 17;
  EXPECT_FALSE(TfParseCoachPointers(pointers.data(), 8 + 16 * 17, &ps));

  bytes_t relay(24 + 8, 0);
  relay[0] = 1;
  relay[9] = 2;
  put16(relay, 24, static_cast<uint16_t>(-5));
  TF_COACH_INK_RELAY ink{};
  ASSERT_TRUE(TfParseCoachInkRelay(relay.data(), relay.size(), &ink));
  EXPECT_EQ(ink.pointCount, 2);
  EXPECT_EQ(ink.points[0].x, -5);
  relay[9] = 33;
  EXPECT_FALSE(TfParseCoachInkRelay(relay.data(), relay.size(), &ink));

  bytes_t clear = {1, 4, 5, 6};
  TF_COACH_CLEAR c{};
  ASSERT_TRUE(TfParseCoachClear(clear.data(), clear.size(), &c));
  EXPECT_EQ(c.value3, 6);
  EXPECT_FALSE(TfParseCoachClear(clear.data(), 3, &c));
}

TEST(tf_clock, samples_choose_the_fastest_round_trip) {
  TF_CLOCK clock;
  TfClockInit(&clock);
  // Round trips 900, 300, 300: the second sample wins (lowest slot on ties).
  EXPECT_TRUE(TfClockAddSample(&clock, 1000, 5000, 5100, 2000));   // rt 900, offset 3550
  EXPECT_TRUE(TfClockAddSample(&clock, 3000, 7200, 7300, 3400));   // rt 300, offset 4050
  EXPECT_TRUE(TfClockAddSample(&clock, 4000, 9000, 9100, 4400));   // rt 300, offset 4850
  EXPECT_TRUE(clock.synced);
  EXPECT_EQ(clock.offsetUs, 4050);
  EXPECT_EQ(clock.uncertaintyUs, 150u);
  EXPECT_EQ(clock.sampleCount, 3);

  // A host clock behind the local one: a negative offset, rounded toward zero.
  TF_CLOCK behind;
  TfClockInit(&behind);
  EXPECT_TRUE(TfClockAddSample(&behind, 10001, 100, 100, 10002));
  EXPECT_EQ(behind.offsetUs, -9901);
  EXPECT_EQ(behind.uncertaintyUs, 1u);

  // Rejections: host send before host receive, local receive before send, host time longer
  // than the round trip, a round trip above two seconds.
  TF_CLOCK rejected;
  TfClockInit(&rejected);
  EXPECT_FALSE(TfClockAddSample(&rejected, 1000, 5100, 5000, 2000));
  EXPECT_FALSE(TfClockAddSample(&rejected, 2000, 5000, 5100, 1000));
  EXPECT_FALSE(TfClockAddSample(&rejected, 1000, 5000, 6100, 2000));
  EXPECT_FALSE(TfClockAddSample(&rejected, 0, 100, 100, 2000001));
  EXPECT_TRUE(TfClockAddSample(&rejected, 0, 100, 100, 2000000));
  EXPECT_EQ(rejected.sampleCount, 1);

  // Eight slots, wrapping.
  TF_CLOCK ring;
  TfClockInit(&ring);
  for (int i = 0; i < 10; ++i) {
    TfClockAddSample(&ring, 0, 0, 0, 1000 + static_cast<uint64_t>(i));
  }
  EXPECT_EQ(ring.sampleCount, 8);
  EXPECT_EQ(ring.nextSlot, 2);
  EXPECT_EQ(ring.uncertaintyUs, (1002u + 1) / 2);
}

TEST(tf_clock, ping_rule_by_host_kind) {
  EXPECT_TRUE(TfShouldPing(TF_HOST_ENGINE_WITH_CAPS, 1000, 0));
  EXPECT_TRUE(TfShouldPing(TF_HOST_ENGINE, 19, 0));
  EXPECT_FALSE(TfShouldPing(TF_HOST_ENGINE, 20, 0));
  EXPECT_TRUE(TfShouldPing(TF_HOST_ENGINE, 500, 1));
  EXPECT_FALSE(TfShouldPing(TF_HOST_NONE, 0, 0));
}

TEST_F(tf_settings, dispatch_gates_messages_by_the_agreed_features) {
  tfInitializeSession();
  handled.clear();
  rosters = 0;
  QbSetTallowfenMessageHandler(record_handler);
  ListenerCallbacks.coachRoster = count_roster;

  bytes_t budget(20, 0);
  budget[0] = 1;
  budget[2] = 2;
  bytes_t roster = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

  // Not the engine: nothing happens at all.
  tfHandleControlMessage(TF_MSG_BUDGET, budget.data(), 20, 5);
  tfHandleControlMessage(0x5610, budget.data(), 20, 5);
  EXPECT_TRUE(handled.empty());

  // The engine without the budget feature: the budget reaches neither the record nor the
  // handler; an unlisted type reaches the handler.
  QbSetTallowfenHost(TF_HOST_ENGINE_WITH_CAPS, 0x7D9);
  QbSetTallowfenCapabilities(TF_CAP_CLOCK);
  TF_BUDGET record{};
  tfHandleControlMessage(TF_MSG_BUDGET, budget.data(), 20, 5);
  EXPECT_FALSE(QbGetTallowfenBudget(&record));
  tfHandleControlMessage(TF_MSG_COACH_ROSTER, roster.data(), 12, 5);
  EXPECT_EQ(rosters, 0);
  tfHandleControlMessage(0x5610, budget.data(), 20, 5);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0].first, 0x5610);

  // With the features agreed: stored with the receive time, coach callback called.
  QbSetTallowfenCapabilities(TF_CAP_CLOCK | TF_CAP_BUDGET | TF_CAP_COACH);
  tfHandleControlMessage(TF_MSG_BUDGET, budget.data(), 20, 42);
  ASSERT_TRUE(QbGetTallowfenBudget(&record));
  EXPECT_EQ(record.goal, 2);
  EXPECT_EQ(record.receivedUs, 42u);
  tfHandleControlMessage(TF_MSG_COACH_ROSTER, roster.data(), 12, 5);
  EXPECT_EQ(rosters, 1);
  // A malformed message of a listed type is dropped, not handed on.
  tfHandleControlMessage(TF_MSG_BUDGET, budget.data(), 10, 5);
  EXPECT_EQ(handled.size(), 1u);

  // A clock reply makes the offset known.
  bytes_t pong(32, 0);
  pong[0] = 1;
  put64(pong, 8, 1000);
  put64(pong, 16, 50000);
  put64(pong, 24, 50010);
  tfHandleControlMessage(TF_MSG_CLOCK_PONG, pong.data(), 32, 1210);
  int64_t offset = 0;
  int32_t uncertainty = 0;
  ASSERT_TRUE(QbGetTallowfenClockOffset(&offset, &uncertainty));
  EXPECT_EQ(offset, 48900);
  EXPECT_EQ(uncertainty, 100);
  EXPECT_EQ(tfHostToLocalUs(50000), 1100u);
  EXPECT_EQ(tfHostToLocalUs(100), 0u);

  ListenerCallbacks.coachRoster = nullptr;
}

TEST_F(tf_settings, senders_refuse_without_an_engine_control_stream) {
  EXPECT_EQ(QbSendTallowfenView(0, 0, 0, 1, 1), -1);
  EXPECT_EQ(QbSendTallowfenMessage(0x1234, nullptr, 0, false), -3);
  QbSetTallowfenHost(TF_HOST_ENGINE_WITH_CAPS, 0x7D9);
  QbSetTallowfenCapabilities(TF_CAP_CLOCK);
  EXPECT_EQ(QbSendCoachMode(1), -1); // coach not agreed
  EXPECT_EQ(QbSendCoachRequest(2), -1);
}
