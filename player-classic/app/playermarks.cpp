#include "playermarks.h"

#include <QJsonArray>
#include <QString>

namespace PlayerStatus {

namespace {

// "#rrggbb" in lower-case hex.
QString colourText(std::uint32_t rgb)
{
  return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0'));
}

} // namespace

QJsonObject marksJson(const Coach::Status& status)
{
  QJsonArray people;
  for (const Coach::Person& person : status.people) {
    QJsonObject entry;
    entry.insert(QStringLiteral("id"), person.id);
    entry.insert(QStringLiteral("name"), QString::fromStdString(person.name));
    entry.insert(QStringLiteral("colour"), colourText(Coach::paletteColour(person.colour)));
    entry.insert(QStringLiteral("kind"), QString::fromLatin1(Coach::kindName(person.kind)));
    entry.insert(QStringLiteral("you"), person.id == status.myId);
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
