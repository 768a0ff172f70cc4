#pragma once
// The microphone's three engine messages as this player writes and reads them: the Opus audio
// (0x5610) and the on/muted/off state (0x5611) it sends, and the host's acknowledgement
// (0x5612). All fields are little-endian after a version byte.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace MicProtocol {

constexpr std::uint16_t k_AudioType = 0x5610;
constexpr std::uint16_t k_StateType = 0x5611;
constexpr std::uint16_t k_AckType = 0x5612;

constexpr std::uint8_t k_Version = 1;
constexpr std::size_t k_AudioHeaderSize = 11;
constexpr std::size_t k_StateSize = 10;
constexpr std::size_t k_MinAckSize = 13;
// The largest Opus packet; an audio message carries 1 to this many bytes.
constexpr std::size_t k_MaxPacketSize = 1275;

constexpr int k_SampleRate = 48000;
constexpr int k_FrameSamples = 960;

// Acknowledgement flags.
constexpr std::uint8_t k_AckVirtualMic = 0x01;
constexpr std::uint8_t k_AckRefused = 0x08;

enum State : std::uint8_t {
  MicStateOff = 0,
  MicStateOn = 1,
  MicStateMuted = 2,
};

// The host's acknowledgement; the first three fields are the engine's and kept as they came.
struct Ack {
  std::uint16_t value1 = 0;
  std::uint16_t value2 = 0;
  std::uint8_t value3 = 0;
  std::uint32_t hostDelayUs = 0;
  std::uint8_t flags = 0;
  // Bit 7: in-band FEC on; bits 0 to 6: expected loss in percent.
  std::uint8_t fecHint = 0;
};

std::vector<std::uint8_t> encodeAudio(std::uint16_t sequence, std::uint64_t timeUs, const std::uint8_t* packet,
                                      std::size_t packetLength);
std::vector<std::uint8_t> encodeState(State state, std::uint64_t timeUs);
// False for missing bytes, fewer than 13 of them or version 0; out is then untouched.
bool parseAck(const std::uint8_t* data, std::size_t length, Ack& out);
// The capture time of a frame's first sample, from the capture time of the end of the block
// that completed it and the block's samples that come after the frame; 0 rather than negative.
std::uint64_t frameStartUs(std::uint64_t blockEndUs, std::uint32_t samplesAfter);

} // namespace MicProtocol
