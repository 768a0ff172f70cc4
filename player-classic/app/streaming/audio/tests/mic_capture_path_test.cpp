// The capture path with blocks fed by the test on a clock it sets: framing into 20 ms Opus
// frames that decode back to the tone, the state messages' timing, muting, the host's FEC
// hint, refusal and the sequence's wrap.

#include "mic_test_support.h"
#include "streaming/audio/miccapturepath.h"

#include <gtest/gtest.h>

namespace {

using mictest::Message;

class MicCapturePathTest : public testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(m_Path.open(), OPUS_OK); }

  // One block of the running tone, captured so that it ends at `now`.
  void push(int count)
  {
    const auto samples = mictest::tone(440, 0.5, static_cast<std::size_t>(count), m_Played);
    m_Played += static_cast<std::size_t>(count);
    m_Path.onCapture(samples.data(), count);
  }
  void advance(std::uint64_t us) { m_Now += us; }

  std::uint64_t m_Now = 5000000;
  std::size_t m_Played = 0;
  mictest::Outbox m_Out;
  MicCapturePath::Shared m_Shared;
  MicCapturePath m_Path{m_Shared, m_Out.sender(), [this] { return m_Now; }};
};

TEST_F(MicCapturePathTest, BlocksMakeWholeFramesAndKeepTheRest) {
  push(480);
  auto sent = m_Out.take();
  EXPECT_EQ(mictest::statesOf(sent), std::vector<int>{MicProtocol::MicStateOn});
  EXPECT_TRUE(mictest::audioOf(sent).empty());

  advance(10000);
  push(480);
  sent = m_Out.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, MicProtocol::k_AudioType);
  EXPECT_TRUE(sent[0].unreliable);
  EXPECT_EQ(mictest::sequenceOf(sent[0]), 0);
  EXPECT_EQ(mictest::timeOf(sent[0]), m_Now - 20000);

  // 1000 samples: one frame, 40 left; 920 more complete the next.
  advance(20833);
  push(1000);
  sent = m_Out.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(mictest::sequenceOf(sent[0]), 1);
  EXPECT_EQ(mictest::timeOf(sent[0]), MicProtocol::frameStartUs(m_Now, 40));
  advance(19166);
  push(919);
  EXPECT_EQ(m_Out.size(), 0u);
  push(1);
  sent = m_Out.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(mictest::sequenceOf(sent[0]), 2);

  // A block of three frames and a bit sends three, each stamped by its place in the block.
  advance(60000);
  push(2900);
  sent = m_Out.take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(mictest::timeOf(sent[0]), MicProtocol::frameStartUs(m_Now, 1940));
  EXPECT_EQ(mictest::timeOf(sent[2]), MicProtocol::frameStartUs(m_Now, 20));
  EXPECT_EQ(mictest::sequenceOf(sent[2]), 5);
}

TEST_F(MicCapturePathTest, FramesDecodeBackToTheTone) {
  for (int i = 0; i < 100; ++i) {
    advance(10000);
    push(480);
  }
  const auto sent = m_Out.all();
  const auto audio = mictest::audioOf(sent);
  ASSERT_EQ(audio.size(), 50u);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    EXPECT_EQ(mictest::sequenceOf(audio[i]), i);
    EXPECT_GE(audio[i].bytes.size(), 12u);
    EXPECT_LE(audio[i].bytes.size(), 11u + MicProtocol::k_MaxPacketSize);
  }
  const auto pcm = mictest::decode(sent);
  EXPECT_EQ(pcm.size(), 50u * 960u);
  EXPECT_NEAR(mictest::frequency(pcm), 440, 3);
}

TEST_F(MicCapturePathTest, StateGoesWithTheFirstBlockThenOnceASecond) {
  std::vector<std::uint64_t> stateTimes;
  for (int i = 0; i < 250; ++i) { // 2.5 s of 10 ms blocks
    push(480);
    for (const Message& m : m_Out.take()) {
      if (m.type == MicProtocol::k_StateType) {
        EXPECT_FALSE(m.unreliable);
        EXPECT_EQ(m.bytes.at(1), MicProtocol::MicStateOn);
        stateTimes.push_back(mictest::timeOf(m));
      }
    }
    advance(10000);
  }
  EXPECT_EQ(stateTimes, (std::vector<std::uint64_t>{5000000, 6000000, 7000000}));
}

TEST_F(MicCapturePathTest, MutingSendsTheStateAtOnceAndDropsThePartialFrame) {
  push(480);
  advance(10000);
  push(720); // one frame and 240 samples waiting
  m_Out.take();

  m_Shared.muted = true;
  m_Shared.sendStateNow = true;
  advance(10000);
  push(480);
  auto sent = m_Out.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(mictest::statesOf(sent), std::vector<int>{MicProtocol::MicStateMuted});
  EXPECT_EQ(mictest::timeOf(sent[0]), m_Now);
  // While muted only the periodic state leaves.
  for (int i = 0; i < 120; ++i) {
    advance(10000);
    push(480);
  }
  sent = m_Out.take();
  EXPECT_TRUE(mictest::audioOf(sent).empty());
  EXPECT_EQ(mictest::statesOf(sent), std::vector<int>{MicProtocol::MicStateMuted});

  // Unmuted, the frame starts afresh: 720 samples do not make one; 240 more do.
  m_Shared.muted = false;
  m_Shared.sendStateNow = true;
  push(720);
  sent = m_Out.take();
  EXPECT_EQ(mictest::statesOf(sent), std::vector<int>{MicProtocol::MicStateOn});
  EXPECT_TRUE(mictest::audioOf(sent).empty());
  push(240);
  sent = m_Out.take();
  ASSERT_EQ(mictest::audioOf(sent).size(), 1u);
  EXPECT_EQ(mictest::sequenceOf(sent[0]), 1);
}

TEST_F(MicCapturePathTest, TheHostsFecHintReachesTheEncoder) {
  int fec = -1;
  int loss = -1;
  ASSERT_TRUE(m_Path.encoderFec(fec, loss));
  EXPECT_EQ(fec, 0);
  EXPECT_EQ(loss, 0);
  struct Case {
    std::uint8_t hint;
    int fec;
    int loss;
  };
  const Case cases[] = {{0x8F, 1, 15}, {0x0F, 0, 0}, {0x80, 1, 0}, {0xA8, 1, 40}, {0x00, 0, 0}};
  for (const Case& c : cases) {
    m_Shared.hostFecHint = c.hint;
    push(480);
    ASSERT_TRUE(m_Path.encoderFec(fec, loss));
    EXPECT_EQ(fec, c.fec) << int(c.hint);
    EXPECT_EQ(loss, c.loss) << int(c.hint);
  }
  // Muted blocks leave the encoder alone.
  m_Shared.muted = true;
  m_Shared.hostFecHint = 0x85;
  push(480);
  ASSERT_TRUE(m_Path.encoderFec(fec, loss));
  EXPECT_EQ(fec, 0);
}

TEST_F(MicCapturePathTest, RefusedSendsNothing) {
  push(480);
  m_Out.take();
  m_Shared.refused = true;
  m_Shared.sendStateNow = true;
  for (int i = 0; i < 200; ++i) {
    advance(10000);
    push(480);
  }
  EXPECT_EQ(m_Out.size(), 0u);
}

TEST_F(MicCapturePathTest, SequenceWrapsAndReopeningStartsAtZero) {
  const std::vector<std::int16_t> quiet(960, 0);
  for (int i = 0; i < 65537; ++i) {
    m_Path.onCapture(quiet.data(), 960);
  }
  const auto audio = mictest::audioOf(m_Out.take());
  ASSERT_EQ(audio.size(), 65537u);
  EXPECT_EQ(mictest::sequenceOf(audio[65534]), 65534);
  EXPECT_EQ(mictest::sequenceOf(audio[65535]), 65535);
  EXPECT_EQ(mictest::sequenceOf(audio[65536]), 0);

  ASSERT_EQ(m_Path.open(), OPUS_OK);
  push(960);
  const auto sent = m_Out.take();
  EXPECT_EQ(mictest::statesOf(sent), std::vector<int>{MicProtocol::MicStateOn});
  ASSERT_EQ(mictest::audioOf(sent).size(), 1u);
  EXPECT_EQ(mictest::sequenceOf(mictest::audioOf(sent)[0]), 0);
}

TEST_F(MicCapturePathTest, ClosedPathIgnoresBlocks) {
  m_Path.close();
  push(960);
  EXPECT_EQ(m_Out.size(), 0u);
  int fec = 0;
  int loss = 0;
  EXPECT_FALSE(m_Path.encoderFec(fec, loss));
}

} // namespace
