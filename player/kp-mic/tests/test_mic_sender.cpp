// The microphone sender: frames, capture times, sequence numbers, state messages and mute,
// acknowledgements and refusal, the stop line, the status fields and the test tone.

#include <gtest/gtest.h>

#include <cstdlib>

#include "kp_mic/sender.h"
#include "mic_fixture.h"

namespace {

using namespace kp_mic_tests;

struct MicRun {
  MicRun() {
    sender = std::make_unique<MicSender>(backend, [this] { return now; },
                                         [this](MicStatus s, std::optional<Ack> a) { statuses.emplace_back(s, a); });
  }
  std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
  std::shared_ptr<Transport> transport = std::make_shared<Transport>();
  std::uint64_t now = 5'000'000;
  std::vector<std::pair<MicStatus, std::optional<Ack>>> statuses;
  std::unique_ptr<MicSender> sender;
};

std::vector<std::uint16_t> types(const std::vector<Message>& ms) {
  std::vector<std::uint16_t> out;
  for (const auto& m : ms) out.push_back(m.type);
  return out;
}

TEST(MicSender, FramesOf20MsWithTheirCaptureTimesAndAStateEverySecond) {
  MicRun r;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(r.sender->start(std::nullopt, false, r.transport));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Microphone: capturing from the default input device\n");
  ASSERT_EQ(r.statuses.size(), 1u);
  EXPECT_EQ(r.statuses[0].first, MicStatus::live);

  // 480-sample blocks: a state first, then one audio message every second block.
  r.backend->push(480);
  auto m = r.transport->take();
  ASSERT_EQ(types(m), (std::vector<std::uint16_t>{0x5611}));
  EXPECT_TRUE(m[0].reliable);
  EXPECT_EQ(m[0].bytes.size(), 10u);
  EXPECT_EQ(m[0].bytes[1], 1);
  EXPECT_EQ(le64(&m[0].bytes[2]), 5'000'000u);
  r.now += 10'000;
  r.backend->push(480);
  m = r.transport->take();
  ASSERT_EQ(types(m), (std::vector<std::uint16_t>{0x5610}));
  EXPECT_FALSE(m[0].reliable);
  EXPECT_EQ(m[0].bytes[0], 1);
  EXPECT_EQ(m[0].bytes[1] | m[0].bytes[2] << 8, 0);
  EXPECT_EQ(le64(&m[0].bytes[3]), 5'010'000u - 20'000u) << "the frame began 960 samples ago";
  EXPECT_GE(m[0].bytes.size(), 12u);
  EXPECT_LE(m[0].bytes.size(), 1286u);

  // A block that completes a frame and leaves samples over: that frame began earlier by them.
  r.now += 10'000;
  r.backend->push(700); // 700 in the frame
  EXPECT_TRUE(r.transport->take().empty());
  r.now += 10'000;
  r.backend->push(700); // 260 complete it, 440 over
  m = r.transport->take();
  ASSERT_EQ(types(m), (std::vector<std::uint16_t>{0x5610}));
  EXPECT_EQ(le64(&m[0].bytes[3]), 5'030'000u - (440u + 960u) * 1'000'000u / 48'000u);
  EXPECT_EQ(m[0].bytes[1], 1) << "sequence 1";

  // A second later the next block sends a state before its audio.
  r.now += 1'000'000;
  r.backend->push(960);
  EXPECT_EQ(types(r.transport->take()), (std::vector<std::uint16_t>{0x5611, 0x5610}));
}

TEST(MicSender, MutedSendsStatesOnlyAndUnmutingSendsAStateBeforeTheNextAudio) {
  MicRun r;
  r.sender->start(std::nullopt, true, r.transport);
  EXPECT_EQ(r.statuses.back().first, MicStatus::muted);
  for (int i = 0; i < 10; ++i) r.backend->push(480);
  auto m = r.transport->take();
  ASSERT_EQ(types(m), (std::vector<std::uint16_t>{0x5611}));
  EXPECT_EQ(m[0].bytes[1], 2);
  r.backend->push(480); // half a frame, discarded when muted... no: muted discards the fill
  r.sender->set_muted(false);
  r.backend->push(480);
  m = r.transport->take();
  ASSERT_EQ(types(m), (std::vector<std::uint16_t>{0x5611}));
  EXPECT_EQ(m[0].bytes[1], 1);
  r.backend->push(480);
  EXPECT_EQ(types(r.transport->take()), (std::vector<std::uint16_t>{0x5610}));
}

TEST(MicSender, TheSequenceNumberWrapsAndRestartsAtZero) {
  MicRun r;
  r.sender->start(std::nullopt, false, r.transport);
  for (int i = 0; i < 65537; ++i) {
    r.now += 20'000;
    r.backend->push(960, 0); // silence encodes fastest
    if (i == 65534) r.transport->take();
  }
  auto m = r.transport->take();
  std::vector<int> seqs;
  for (const auto& x : m)
    if (x.type == 0x5610) seqs.push_back(x.bytes[1] | x.bytes[2] << 8);
  EXPECT_EQ(seqs, (std::vector<int>{65535, 0}));
  testing::internal::CaptureStderr();
  r.sender->stop();
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find("Microphone: stopped; sent 65537 audio frames (last seq 0), "), std::string::npos) << line;
  EXPECT_NE(line.find("; 0 host acks, last: none\n"), std::string::npos) << line;
  ASSERT_FALSE(r.transport->all().empty());
  EXPECT_EQ(r.transport->all().back().bytes[1], 0) << "the stopped state";
  EXPECT_EQ(r.statuses.back().first, MicStatus::stopped);

  r.sender->start(std::nullopt, false, r.transport);
  r.transport->take();
  r.backend->push(960);
  m = r.transport->take();
  ASSERT_EQ(m.back().type, 0x5610);
  EXPECT_EQ(m.back().bytes[1] | m.back().bytes[2] << 8, 0) << "a new start counts from 0";
}

TEST(MicSender, AcknowledgementsReportOnlyChangedFlagsAndARefusalStopsTheSound) {
  MicRun r;
  MicAcks acks(r.sender->shared());
  r.sender->start(std::nullopt, false, r.transport);
  r.statuses.clear();
  acks.on_ack(std::vector<std::uint8_t>(12, 1)); // short
  auto zero = ack(0);
  zero[0] = 0;
  acks.on_ack(zero); // version 0
  EXPECT_TRUE(r.statuses.empty());
  acks.on_ack(ack(0x1, 0x85, 12'345, 9));
  acks.on_ack(ack(0x1, 0x85, 20'000, 10));
  ASSERT_EQ(r.statuses.size(), 1u) << "the first always counts, the same flags again do not";
  EXPECT_EQ(r.statuses[0].first, MicStatus::live);
  EXPECT_EQ(r.statuses[0].second->host_delay_us, 12'345u);
  acks.on_ack(ack(0x9));
  acks.on_ack(ack(0x9));
  ASSERT_EQ(r.statuses.size(), 2u);
  EXPECT_EQ(r.statuses[1].first, MicStatus::refused);
  r.transport->take();
  r.backend->push(960);
  EXPECT_TRUE(r.transport->take().empty()) << "nothing is sent once refused";
  testing::internal::CaptureStderr();
  r.sender->stop();
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find("4 host acks, last: highest seq 0, lost 2/s, jitter 7 ms, host delay 0 us, flags 0x09, fec hint "
                      "0x00\n"),
            std::string::npos)
      << line;
  EXPECT_TRUE(r.transport->take().empty()) << "no stopped state after a refusal";
  EXPECT_EQ(r.statuses.size(), 2u) << "and no stopped status";
}

TEST(MicSender, AnUnopenableDeviceIsUnavailable) {
  MicRun r;
  r.backend->fail = "No input device";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(r.sender->start(std::string("Desk"), false, r.transport));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Microphone: opening the input device failed: No input device\n");
  ASSERT_EQ(r.statuses.size(), 1u);
  EXPECT_EQ(r.statuses[0].first, MicStatus::unavailable);
  EXPECT_FALSE(r.sender->running());
  r.sender->stop(); // nothing to stop: no line, no status
  EXPECT_EQ(r.statuses.size(), 1u);
}

TEST(MicStatusFields, WithAndWithoutAnAcknowledgement) {
  EXPECT_EQ(status_fields(MicStatus::stopped, std::nullopt).dump(),
            R"({"host_delay_ms":null,"loss_pct":null,"state":"stopped","virtual_mic":null})");
  Ack a;
  a.flags = 0x1;
  a.fec_hint = 0x8A;
  a.host_delay_us = 12'345;
  const auto f = status_fields(MicStatus::live, a);
  EXPECT_EQ(f["virtual_mic"], true);
  EXPECT_EQ(f["loss_pct"], 10);
  EXPECT_DOUBLE_EQ(f["host_delay_ms"].get<double>(), 12.3);
  a.host_delay_us = 12'350;
  EXPECT_DOUBLE_EQ(status_fields(MicStatus::live, a)["host_delay_ms"].get<double>(), 12.4);
}

TEST(MicTone, TheToneBackendSends440HzAndTheSwitchTakesOnlyExactly1) {
  struct Case {
    const char* value;
    bool tone;
  };
  for (const Case c : {Case{"1", true}, Case{"0", false}, Case{"1 ", false}, Case{"yes", false}}) {
    ::setenv("KESTROVE_PLAYER_TEST_MIC", c.value, 1);
    testing::internal::CaptureStderr();
    const auto b = default_backend();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dynamic_cast<ToneBackend*>(b.get()) != nullptr, c.tone) << c.value;
    EXPECT_EQ(err.empty(), !c.tone) << err;
  }
  ::unsetenv("KESTROVE_PLAYER_TEST_MIC");
  EXPECT_EQ(tone_sample(0, 0), 0);
  EXPECT_EQ(tone_sample(0, 27), static_cast<std::int16_t>(std::trunc(std::sin(2 * M_PI * 440 * 27 / 48000.0) * 8192)));

  MicSender sender(std::make_shared<ToneBackend>(), [] { return std::uint64_t{0}; }, [](MicStatus, std::optional<Ack>) {});
  auto transport = std::make_shared<Transport>();
  testing::internal::CaptureStderr();
  sender.start(std::nullopt, false, transport);
  for (int i = 0; i < 200 && decode(transport->all()).size() < 48'000; ++i) usleep(20'000);
  sender.stop();
  testing::internal::GetCapturedStderr();
  const double hz = frequency(decode(transport->all()));
  EXPECT_NEAR(hz, 440, 3);
}

} // namespace
