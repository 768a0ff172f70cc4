#pragma once
// The capture thread's half of the microphone: it gathers the captured blocks into 20 ms
// frames, encodes them with Opus and sends them as audio messages, and sends the microphone's
// state with the first block and then once a second (or at once when asked). Only the capture
// thread touches the encoder, the frame and the timers while the path is open; the flags in
// Shared are what other threads may change meanwhile.

#include "micprotocol.h"

#include <opus.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

class MicCapturePath {
public:
  // Sends one engine extension message (the protocol library's signature).
  using SendFunction = std::function<int(std::uint16_t type, const void* data, std::uint16_t length, bool unreliable)>;
  // Microseconds on the protocol library's clock.
  using ClockFunction = std::function<std::uint64_t()>;

  struct Shared {
    std::atomic<bool> muted{false};
    std::atomic<bool> refused{false};
    std::atomic<std::uint8_t> hostFecHint{0};
    std::atomic<bool> sendStateNow{false};
  };

  MicCapturePath(Shared& shared, SendFunction send, ClockFunction clock);
  ~MicCapturePath();
  MicCapturePath(const MicCapturePath&) = delete;
  MicCapturePath& operator=(const MicCapturePath&) = delete;

  // Creates the encoder (48 kHz mono voice at 32 kbit/s, in-band FEC off, 0 % expected loss)
  // and starts a fresh stream: an empty frame, sequence 0 and the state due with the first
  // block. OPUS_OK, or Opus's error with the path left closed.
  int open();
  void close();
  bool isOpen() const { return m_Encoder != nullptr; }

  // One captured block of mono samples.
  void onCapture(const std::int16_t* samples, int count);
  // Puts a host FEC hint into the encoder when it differs from the one last applied.
  void applyFecHint(std::uint8_t hint);
  void sendState(MicProtocol::State state, std::uint64_t timeUs);

  // What the encoder is set to now; false while closed.
  bool encoderFec(int& inbandFec, int& lossPercent) const;

private:
  void sendFrame(std::uint64_t blockEndUs, std::uint32_t samplesAfter);

  Shared& m_Shared;
  SendFunction m_Send;
  ClockFunction m_Clock;

  OpusEncoder* m_Encoder = nullptr;
  std::array<std::int16_t, MicProtocol::k_FrameSamples> m_Frame{};
  int m_FrameFill = 0;
  std::array<std::uint8_t, MicProtocol::k_MaxPacketSize> m_Packet{};
  std::uint16_t m_Sequence = 0;
  std::uint64_t m_NextStateUs = 0;
  int m_AppliedFecHint = -1;
};
