#pragma once
// The launcher's microphone: the few operations it needs of the microphone sender, and the
// "mic" status event built from the sender's reports. The sender itself (capture, Opus, its
// messages) lives on its own; playermic_sender.cpp makes the one the launcher holds.

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace PlayerMic {

// What the sender reports: 0 live, 1 muted, 2 refused, 3 unavailable, 4 stopped.
enum State : int {
  Live = 0,
  Muted = 1,
  Refused = 2,
  Unavailable = 3,
  Stopped = 4,
};

// The host's last acknowledgement, as far as the status event reads it.
struct Ack {
  std::uint32_t hostDelayUs = 0;
  std::uint8_t flags = 0;   // bit 0: the host plays it through a virtual microphone
  std::uint8_t fecHint = 0; // bits 0 to 6: the expected loss in percent
};

// Called with each state the sender reports and its last acknowledgement (null when none).
using StatusCallback = std::function<void(int state, const Ack* ack)>;

class Sender {
public:
  virtual ~Sender() = default;
  // Opens the capture device (empty: the default one); true when capturing.
  virtual bool start(const QString& device, bool muted) = 0;
  virtual void stop() = 0;
  virtual void setMuted(bool muted) = 0;
  virtual bool running() const = 0;
  // The host's acknowledgement message.
  virtual void onAck(const std::uint8_t* data, std::uint16_t length) = 0;
};

std::unique_ptr<Sender> createSender(StatusCallback status);

// "live", "muted", "refused", "unavailable", and "stopped" for anything else.
const char* stateName(int state);

// The "mic" event's object: "state", "virtual_mic", "loss_pct" and "host_delay_ms" (tenths of
// a millisecond, halves rounded up); the last three null without an acknowledgement.
QJsonObject statusJson(int state, const Ack* ack);

} // namespace PlayerMic
