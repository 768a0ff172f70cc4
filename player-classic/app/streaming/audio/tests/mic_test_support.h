#pragma once
// Shared pieces of the microphone tests: a recorder of the messages the microphone sends, an
// Opus decoder for its audio messages, a tone's frequency, and acknowledgement bytes.

#include "streaming/audio/miccapturepath.h"
#include "streaming/audio/micprotocol.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace mictest {

struct Message {
  std::uint16_t type;
  std::vector<std::uint8_t> bytes;
  bool unreliable;
};

// Keeps every message sent through it; safe from the capture thread.
class Outbox {
public:
  MicCapturePath::SendFunction sender();
  std::vector<Message> all() const;
  std::vector<Message> take();
  std::size_t size() const;

private:
  mutable std::mutex m_Mutex;
  std::vector<Message> m_Sent;
};

std::uint16_t sequenceOf(const Message& audio);
std::uint64_t timeOf(const Message& message);
// The 0x5611 messages' states, in order.
std::vector<int> statesOf(const std::vector<Message>& messages);
std::vector<Message> audioOf(const std::vector<Message>& messages);

// The audio messages' Opus packets decoded with libopus, 48 kHz mono.
std::vector<float> decode(const std::vector<Message>& messages);
// The frequency of the last half second from its rising zero crossings; 0 when near silent.
double frequency(const std::vector<float>& pcm);

// A sine tone of 16-bit samples, continuing from sample index `from`.
std::vector<std::int16_t> tone(double hz, double amplitude, std::size_t count, std::size_t from = 0);

// An acknowledgement of the given length (13 normally) with these fields.
std::vector<std::uint8_t> ack(std::uint8_t flags, std::uint8_t fecHint = 0, std::uint32_t delayUs = 0,
                              std::size_t length = 13, std::uint8_t version = 1);

} // namespace mictest
