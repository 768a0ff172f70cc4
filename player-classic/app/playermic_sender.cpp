#include "playermic.h"

#include "streaming/audio/micsender.h"

#include <utility>

// The launcher's microphone over the capture sender: its states and the host's
// acknowledgement as the launcher reports them.
namespace PlayerMic {

namespace {

class CaptureSender final : public Sender {
public:
  explicit CaptureSender(StatusCallback status)
      : m_Sender([status = std::move(status)](MicSender::Status state, const MicProtocol::Ack* ack) {
          if (!status) {
            return;
          }
          if (ack == nullptr) {
            status(state, nullptr);
            return;
          }
          const Ack figures{ack->hostDelayUs, ack->flags, ack->fecHint};
          status(state, &figures);
        })
  {
  }

  bool start(const QString& device, bool muted) override { return m_Sender.start(device.toStdString(), muted); }
  void stop() override { m_Sender.stop(); }
  void setMuted(bool muted) override { m_Sender.setMuted(muted); }
  bool running() const override { return m_Sender.isRunning(); }
  void onAck(const std::uint8_t* data, std::uint16_t length) override { m_Sender.onAck(data, length); }

private:
  MicSender m_Sender;
};

} // namespace

std::unique_ptr<Sender> createSender(StatusCallback status)
{
  return std::make_unique<CaptureSender>(std::move(status));
}

} // namespace PlayerMic
