#include "playermic.h"

#include <utility>

// Stand-in until the microphone sender is joined here: it never captures, so a start reports
// the microphone unavailable. The launcher's side (commands, status, acknowledgements) is
// complete without it.
namespace PlayerMic {

namespace {

class UnavailableSender final : public Sender {
public:
  explicit UnavailableSender(StatusCallback status) : m_Status(std::move(status)) {}

  bool start(const QString&, bool) override
  {
    if (m_Status) {
      m_Status(Unavailable, nullptr);
    }
    return false;
  }
  void stop() override {}
  void setMuted(bool) override {}
  bool running() const override { return false; }
  void onAck(const std::uint8_t*, std::uint16_t) override {}

private:
  StatusCallback m_Status;
};

} // namespace

std::unique_ptr<Sender> createSender(StatusCallback status)
{
  return std::make_unique<UnavailableSender>(std::move(status));
}

} // namespace PlayerMic
