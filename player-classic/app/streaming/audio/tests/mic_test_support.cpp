#include "mic_test_support.h"

#include <opus.h>

#include <cmath>

namespace mictest {

MicCapturePath::SendFunction Outbox::sender()
{
  return [this](std::uint16_t type, const void* data, std::uint16_t length, bool unreliable) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Sent.push_back({type, std::vector<std::uint8_t>(bytes, bytes + length), unreliable});
    return 0;
  };
}

std::vector<Message> Outbox::all() const
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Sent;
}

std::vector<Message> Outbox::take()
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  std::vector<Message> out;
  out.swap(m_Sent);
  return out;
}

std::size_t Outbox::size() const
{
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Sent.size();
}

std::uint16_t sequenceOf(const Message& audio)
{
  return static_cast<std::uint16_t>(audio.bytes.at(1) | (audio.bytes.at(2) << 8));
}

std::uint64_t timeOf(const Message& message)
{
  const std::size_t at = message.type == MicProtocol::k_AudioType ? 3 : 2;
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    value = (value << 8) | message.bytes.at(at + static_cast<std::size_t>(i));
  }
  return value;
}

std::vector<int> statesOf(const std::vector<Message>& messages)
{
  std::vector<int> states;
  for (const Message& m : messages) {
    if (m.type == MicProtocol::k_StateType) {
      states.push_back(m.bytes.at(1));
    }
  }
  return states;
}

std::vector<Message> audioOf(const std::vector<Message>& messages)
{
  std::vector<Message> audio;
  for (const Message& m : messages) {
    if (m.type == MicProtocol::k_AudioType) {
      audio.push_back(m);
    }
  }
  return audio;
}

std::vector<float> decode(const std::vector<Message>& messages)
{
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
  std::vector<float> pcm;
  std::vector<float> frame(5760);
  for (const Message& m : messages) {
    if (m.type != MicProtocol::k_AudioType || m.bytes.size() <= MicProtocol::k_AudioHeaderSize) {
      continue;
    }
    const int n = opus_decode_float(decoder, m.bytes.data() + MicProtocol::k_AudioHeaderSize,
                                    static_cast<opus_int32>(m.bytes.size() - MicProtocol::k_AudioHeaderSize),
                                    frame.data(), 5760, 0);
    if (n > 0) {
      pcm.insert(pcm.end(), frame.begin(), frame.begin() + n);
    }
  }
  opus_decoder_destroy(decoder);
  return pcm;
}

double frequency(const std::vector<float>& pcm)
{
  const std::size_t window = 24000;
  if (pcm.size() < window) {
    return 0;
  }
  const std::size_t begin = pcm.size() - window;
  double energy = 0;
  for (std::size_t i = begin; i < pcm.size(); ++i) {
    energy += static_cast<double>(pcm[i]) * pcm[i];
  }
  if (std::sqrt(energy / window) < 0.02) {
    return 0;
  }
  double first = -1;
  double last = -1;
  int crossings = 0;
  for (std::size_t i = begin + 1; i < pcm.size(); ++i) {
    if (pcm[i - 1] < 0 && pcm[i] >= 0) {
      const double t = static_cast<double>(i - 1) + pcm[i - 1] / static_cast<double>(pcm[i - 1] - pcm[i]);
      first = first < 0 ? t : first;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * 48000.0 / (last - first) : 0;
}

std::vector<std::int16_t> tone(double hz, double amplitude, std::size_t count, std::size_t from)
{
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(from + i) / 48000.0;
    samples[i] = static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * t)));
  }
  return samples;
}

std::vector<std::uint8_t> ack(std::uint8_t flags, std::uint8_t fecHint, std::uint32_t delayUs, std::size_t length,
                              std::uint8_t version)
{
  std::vector<std::uint8_t> m(13, 0);
  m[0] = version;
  m[1] = 0x34;
  m[2] = 0x12;
  m[3] = 0x02;
  m[5] = 0x07;
  for (int i = 0; i < 4; ++i) {
    m[6 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(delayUs >> (8 * i));
  }
  m[10] = flags;
  m[11] = fecHint;
  // Shorter messages are cut; longer ones get trailing bytes the player does not read.
  m.resize(length, 0xEE);
  return m;
}

} // namespace mictest
