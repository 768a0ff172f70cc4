#include "streaming/video/mediaprobe.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

// Placeholder until the display and decoder probe is built with the in-stream tools: the
// document goes out as given, without the "display" and "decoders" members, so the player
// claims nothing it has not probed.
void MediaProbe::printCapabilities(const QJsonObject& base, int deadlineMs)
{
  (void)deadlineMs;
  QByteArray line = QJsonDocument(base).toJson(QJsonDocument::Compact);
  line.append('\n');
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}
