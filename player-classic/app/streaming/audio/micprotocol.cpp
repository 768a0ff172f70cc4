#include "micprotocol.h"

namespace MicProtocol {

namespace {

void put16(std::uint8_t* out, std::uint16_t value)
{
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

void put64(std::uint8_t* out, std::uint64_t value)
{
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::uint16_t get16(const std::uint8_t* in)
{
  return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

std::uint32_t get32(const std::uint8_t* in)
{
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

} // namespace

std::vector<std::uint8_t> encodeAudio(std::uint16_t sequence, std::uint64_t timeUs, const std::uint8_t* packet,
                                      std::size_t packetLength)
{
  std::vector<std::uint8_t> message(k_AudioHeaderSize + packetLength);
  message[0] = k_Version;
  put16(&message[1], sequence);
  put64(&message[3], timeUs);
  for (std::size_t i = 0; i < packetLength; ++i) {
    message[k_AudioHeaderSize + i] = packet[i];
  }
  return message;
}

std::vector<std::uint8_t> encodeState(State state, std::uint64_t timeUs)
{
  std::vector<std::uint8_t> message(k_StateSize);
  message[0] = k_Version;
  message[1] = static_cast<std::uint8_t>(state);
  put64(&message[2], timeUs);
  return message;
}

bool parseAck(const std::uint8_t* data, std::size_t length, Ack& out)
{
  if (data == nullptr || length < k_MinAckSize || data[0] == 0) {
    return false;
  }
  out.value1 = get16(&data[1]);
  out.value2 = get16(&data[3]);
  out.value3 = data[5];
  out.hostDelayUs = get32(&data[6]);
  out.flags = data[10];
  out.fecHint = data[11];
  return true;
}

std::uint64_t frameStartUs(std::uint64_t blockEndUs, std::uint32_t samplesAfter)
{
  const std::uint64_t span =
      (static_cast<std::uint64_t>(samplesAfter) * 1000000u + static_cast<std::uint64_t>(k_FrameSamples) * 1000000u) /
      static_cast<std::uint64_t>(k_SampleRate);
  return blockEndUs < span ? 0 : blockEndUs - span;
}

} // namespace MicProtocol
