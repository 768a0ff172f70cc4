#include "playermic.h"

#include <QJsonValue>

namespace PlayerMic {

const char* stateName(int state)
{
  switch (state) {
  case Live: return "live";
  case Muted: return "muted";
  case Refused: return "refused";
  case Unavailable: return "unavailable";
  default: return "stopped";
  }
}

QJsonObject statusJson(int state, const Ack* ack)
{
  QJsonObject event;
  event.insert(QStringLiteral("state"), QString::fromLatin1(stateName(state)));
  if (ack == nullptr) {
    event.insert(QStringLiteral("virtual_mic"), QJsonValue());
    event.insert(QStringLiteral("loss_pct"), QJsonValue());
    event.insert(QStringLiteral("host_delay_ms"), QJsonValue());
    return event;
  }
  event.insert(QStringLiteral("virtual_mic"), (ack->flags & 0x01) != 0);
  event.insert(QStringLiteral("loss_pct"), ack->fecHint & 0x7F);
  // Whole tenths of a millisecond first, so the text shows one decimal at most.
  const std::uint64_t tenths = (static_cast<std::uint64_t>(ack->hostDelayUs) + 50) / 100;
  event.insert(QStringLiteral("host_delay_ms"), static_cast<double>(tenths) / 10.0);
  return event;
}

} // namespace PlayerMic
