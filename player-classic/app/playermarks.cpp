#include "playermarks.h"

#include <QJsonArray>
#include <QString>

namespace PlayerStatus {

namespace {

// The people's colours, by the low three bits of their colour index.
const char* const k_Colours[8] = {"#b7b5ff", "#7cc4ff", "#5fd4c4", "#f2c66d",
                                  "#f39ad1", "#b5e07a", "#f4a57e", "#c3c8de"};

const char* kindName(std::uint8_t kind)
{
  switch (kind) {
  case 0: return "host";
  case 1: return "owner";
  case 2: return "friend";
  default: return "guest";
  }
}

} // namespace

QJsonObject marksJson(const Coach::Status& status)
{
  QJsonArray people;
  for (const Coach::Person& person : status.people) {
    QJsonObject entry;
    entry.insert(QStringLiteral("id"), person.id);
    entry.insert(QStringLiteral("name"), QString::fromStdString(person.name));
    entry.insert(QStringLiteral("colour"), QString::fromLatin1(k_Colours[person.colour & 0x07]));
    entry.insert(QStringLiteral("kind"), QString::fromLatin1(kindName(person.kind)));
    entry.insert(QStringLiteral("you"), person.id == status.ownId);
    people.append(entry);
  }

  QJsonObject event;
  event.insert(QStringLiteral("available"), status.available);
  event.insert(QStringLiteral("tool"), QString::fromLatin1(Coach::toolName(status.tool)));
  event.insert(QStringLiteral("can_point"), status.canPoint);
  event.insert(QStringLiteral("can_draw"), status.canDraw);
  event.insert(QStringLiteral("session_draws"), status.sessionDraws);
  event.insert(QStringLiteral("asks_draw"), status.asksDraw);
  event.insert(QStringLiteral("needs_absolute_pointer"), status.needsAbsolutePointer);
  event.insert(QStringLiteral("people"), people);
  return event;
}

} // namespace PlayerStatus
