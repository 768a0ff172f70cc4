// The microphone's messages: this player's writing of audio and state checked by the engine's
// own reader, the engine's acknowledgements read back, and the frame start times.

#include "mic_test_support.h"
#include "streaming/audio/micprotocol.h"

#include "audio/mic_messages.h"

#include <gtest/gtest.h>

#include <span>

namespace {

TEST(MicProtocol, AudioAndStateAreWhatTheEngineReads) {
  const std::uint8_t packet[] = {0xF8, 0x01, 0x02, 0x03};
  const auto audio = MicProtocol::encodeAudio(0xBEEF, 0x0102030405060708ull, packet, sizeof packet);
  ASSERT_EQ(audio.size(), 11u + sizeof packet);
  EXPECT_EQ(audio[0], 1);
  const auto parsed = mic_input::parse_audio_message(std::span<const std::uint8_t>(audio));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->seq, 0xBEEF);
  EXPECT_EQ(parsed->capture_us, 0x0102030405060708ull);
  EXPECT_EQ(std::vector<std::uint8_t>(parsed->payload.begin(), parsed->payload.end()),
            std::vector<std::uint8_t>(std::begin(packet), std::end(packet)));
  // Little-endian on the wire.
  EXPECT_EQ(audio[1], 0xEF);
  EXPECT_EQ(audio[3], 0x08);

  const std::pair<MicProtocol::State, std::uint8_t> states[] = {{MicProtocol::MicStateOff, mic_input::MIC_OFF},
                                                                {MicProtocol::MicStateOn, mic_input::MIC_LIVE},
                                                                {MicProtocol::MicStateMuted, mic_input::MIC_MUTED}};
  for (const auto& [state, engineState] : states) {
    const auto message = MicProtocol::encodeState(state, 0x1122334455667788ull);
    ASSERT_EQ(message.size(), 10u);
    const auto read = mic_input::parse_state_message(std::span<const std::uint8_t>(message));
    ASSERT_TRUE(read.has_value()) << int(state);
    EXPECT_EQ(*read, engineState);
    EXPECT_EQ(mictest::timeOf({MicProtocol::k_StateType, message, false}), 0x1122334455667788ull);
  }
}

TEST(MicProtocol, ReadsTheEnginesAcknowledgement) {
  mic_input::ack_t sent{0x1234, 0x0203, 0x07, 12345, mic_input::ACK_RENDERING | mic_input::ACK_REFUSED, 0x8F};
  const auto bytes = mic_input::encode_ack(sent);
  MicProtocol::Ack ack;
  ASSERT_TRUE(MicProtocol::parseAck(bytes.data(), bytes.size(), ack));
  EXPECT_EQ(ack.value1, 0x1234);
  EXPECT_EQ(ack.value2, 0x0203);
  EXPECT_EQ(ack.value3, 0x07);
  EXPECT_EQ(ack.hostDelayUs, 12345u);
  EXPECT_EQ(ack.flags, 0x09);
  EXPECT_EQ(ack.fecHint, 0x8F);
}

TEST(MicProtocol, RejectsShortEmptyAndVersionZeroAcknowledgements) {
  const MicProtocol::Ack untouched{7, 7, 7, 7, 7, 7};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool valid;
  };
  const Case cases[] = {
      {"13 bytes", mictest::ack(0x01, 0x05, 99), true},
      {"longer", mictest::ack(0x01, 0x05, 99, 20), true},
      {"12 bytes", mictest::ack(0x01, 0x05, 99, 12), false},
      {"empty", {}, false},
      {"version 0", mictest::ack(0x01, 0x05, 99, 13, 0), false},
      {"version 2", mictest::ack(0x01, 0x05, 99, 13, 2), true},
  };
  for (const Case& c : cases) {
    MicProtocol::Ack ack = untouched;
    EXPECT_EQ(MicProtocol::parseAck(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(), ack), c.valid)
        << c.what;
    if (!c.valid) {
      EXPECT_EQ(ack.hostDelayUs, 7u) << c.what;
    } else {
      EXPECT_EQ(ack.hostDelayUs, 99u) << c.what;
    }
  }
  MicProtocol::Ack ack;
  EXPECT_FALSE(MicProtocol::parseAck(nullptr, 13, ack));
}

TEST(MicProtocol, FrameStartsBeforeTheBlockEnd) {
  struct Case {
    std::uint64_t blockEnd;
    std::uint32_t after;
    std::uint64_t start;
  };
  const Case cases[] = {
      {1000000, 0, 980000},      // the frame ends the block: 20 ms before
      {1000000, 40, 979167},     // 40 samples after it: a span of 20833.3 µs, rounded down
      {1000000, 480, 970000},    // half a frame after it
      {19999, 0, 0},             // earlier than the clock's start
      {20000, 0, 0},
      {20001, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MicProtocol::frameStartUs(c.blockEnd, c.after), c.start) << c.blockEnd << " " << c.after;
  }
}

} // namespace
