#pragma once
// Sends the user's microphone to the host: mono sound from an SDL capture device, Opus in
// 20 ms frames, and the microphone's state, as engine extension messages on the control
// stream. The host's acknowledgements may refuse it. The owner calls start, stop and setMuted
// under one lock of its own; onAck may come from the control-receive thread at any time, and
// the status callback may run on any of these threads and on SDL's capture thread.

#include "miccapturepath.h"
#include "micprotocol.h"

#include <SDL.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class MicSender {
public:
  enum Status : int {
    Live = 0,
    Muted = 1,
    Refused = 2,
    Unavailable = 3,
    Stopped = 4,
  };
  // The acknowledgement is null when the report carries none.
  using StatusCallback = std::function<void(Status status, const MicProtocol::Ack* ack)>;

  // Without a send function or clock the protocol library's own are used.
  explicit MicSender(StatusCallback callback, MicCapturePath::SendFunction send = {},
                     MicCapturePath::ClockFunction clock = {});
  ~MicSender();
  MicSender(const MicSender&) = delete;
  MicSender& operator=(const MicSender&) = delete;

  // Opens the capture device (the default one for an empty name) and the encoder; reports
  // Live, Muted or Unavailable. True while capturing; a running sender stays as it is.
  bool start(const std::string& device, bool muted);
  // Closes both; sends the off state and reports Stopped unless the host refused.
  void stop();
  void setMuted(bool muted);
  void onAck(const std::uint8_t* data, std::size_t length);
  bool isRunning() const { return m_Device != 0; }

private:
  static void SDLCALL captureCallback(void* userdata, Uint8* stream, int length);
  void report(Status status, const MicProtocol::Ack* ack);

  StatusCallback m_Callback;
  MicCapturePath::ClockFunction m_Clock;
  MicCapturePath::Shared m_Shared;
  MicCapturePath m_Path;
  SDL_AudioDeviceID m_Device = 0;
  // The flags of the host's last acknowledgement; 0xFF before the first.
  std::atomic<std::uint8_t> m_AckFlags{0xFF};
};
