#include "playeroptions.h"

#include <QJsonObject>

// Placeholder until the capabilities document is built with the in-stream tools: an empty
// document claims no version, command, option or capability, so the desktop app cannot take
// this player for one that speaks the full contract.
QJsonObject PlayerOptions::capabilitiesJson()
{
  return QJsonObject();
}
