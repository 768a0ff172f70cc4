#include "compatfetcher.h"

#include <QDebug>
#include <QSettings>
#include <QStringList>

#include <algorithm>

#define SER_LATESTSUPPORTEDVERSION "latestsupportedversion-v1"

namespace {

// A present piece must be a decimal number of at least 0.
bool readPiece(const QStringList& pieces, qsizetype index, int* value)
{
  if (index >= pieces.size()) {
    *value = 0;
    return true;
  }
  bool ok = false;
  *value = pieces[index].toInt(&ok);
  return ok && *value >= 0;
}

} // namespace

bool CompatFetcher::isGfeVersionSupported(const QString& gfeVersion)
{
  if (gfeVersion.trimmed().isEmpty()) {
    return true;
  }
  const QString latest = QSettings().value(SER_LATESTSUPPORTEDVERSION).toString();
  if (latest.isEmpty()) {
    return true;
  }

  const QStringList latestPieces = latest.split(QLatin1Char('.'));
  const QStringList hostPieces = gfeVersion.split(QLatin1Char('.'));
  if (hostPieces.size() < 2) {
    qWarning() << "Failed to parse GFE version:" << gfeVersion;
    return true;
  }
  if (latestPieces.size() < 2) {
    qWarning() << "Failed to parse latest supported version:" << latest;
    return true;
  }

  const qsizetype count = std::max(hostPieces.size(), latestPieces.size());
  for (qsizetype i = 0; i < count; i++) {
    int host = 0;
    int supported = 0;
    if (!readPiece(hostPieces, i, &host)) {
      qWarning() << "Failed to parse GFE version:" << gfeVersion;
      return true;
    }
    if (!readPiece(latestPieces, i, &supported)) {
      qWarning() << "Failed to parse latest supported version:" << latest;
      return true;
    }
    if (host < supported) {
      return true;
    }
    if (host > supported) {
      qWarning() << "GFE version" << gfeVersion << "is not supported by this version of Farrowick";
      return false;
    }
  }
  return true;
}
