#include "autoupdatechecker.h"

#include "outsideendpoints.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QStringList>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>

#define VERSION_STR "6.2.0"

namespace {

QUrl manifestUrl()
{
  return OutsideEndpoints::httpsUrlFromSetting(AutoUpdateChecker::k_ServerKey, QStringLiteral("/updates/qt.json"),
                                               "update server");
}

// The interface hands the download address to the system's web browser, which would as
// readily open a local file or program: only a web page address is offered.
bool isWebPage(const QString& address)
{
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
         !url.host().isEmpty();
}

} // namespace

AutoUpdateChecker::AutoUpdateChecker(QObject* parent) : QObject(parent), m_Nam(new QNetworkAccessManager(this))
{
  m_Nam->setStrictTransportSecurityEnabled(true);
  m_Nam->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  connect(m_Nam, &QNetworkAccessManager::finished, this, &AutoUpdateChecker::handleUpdateCheckRequestFinished);

  QString currentVersion(QStringLiteral(VERSION_STR));
  qDebug() << "Current Farrowick version:" << currentVersion;
  parseStringToVersionQuad(currentVersion, m_CurrentVersionQuad);
}

void AutoUpdateChecker::start()
{
  if (m_Nam == nullptr) {
    return;
  }
  const QUrl url = manifestUrl();
  if (!url.isValid()) {
    return;
  }
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
  m_Nam->get(request);
}

QString AutoUpdateChecker::getPlatform()
{
  return QStringLiteral("osx");
}

void AutoUpdateChecker::parseStringToVersionQuad(QString& string, QList<int>& version)
{
  const QStringList fields = string.split(QLatin1Char('.'));
  for (const QString& field : fields) {
    bool ok = false;
    const int value = field.toInt(&ok, 10);
    version.append(ok ? value : 0);
  }
}

int AutoUpdateChecker::compareVersion(QList<int>& version1, QList<int>& version2)
{
  const qsizetype count = std::max(version1.size(), version2.size());
  for (qsizetype i = 0; i < count; i++) {
    const int field1 = i < version1.size() ? version1[i] : 0;
    const int field2 = i < version2.size() ? version2[i] : 0;
    if (field1 < field2) {
      return -1;
    }
    if (field1 > field2) {
      return 1;
    }
  }
  return 0;
}

void AutoUpdateChecker::handleUpdateCheckRequestFinished(QNetworkReply* reply)
{
  // One reply per run, whatever it brought.
  m_Nam->deleteLater();
  m_Nam = nullptr;

  if (reply->error() != QNetworkReply::NoError) {
    qWarning() << "Update checking failed with error:"
               << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
    reply->deleteLater();
    return;
  }

  const QString text = QString::fromUtf8(reply->readAll());
  reply->deleteLater();

  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (document.isNull()) {
    qWarning() << "Update manifest malformed:" << error.errorString();
    return;
  }
  const QJsonArray entries = document.array();
  if (!document.isArray() || entries.isEmpty()) {
    qWarning() << "Update manifest doesn't contain an array";
    return;
  }

  const QString arch = QSysInfo::buildCpuArchitecture();
  const QString kernel = QSysInfo::kernelVersion();
  for (const QJsonValue& value : entries) {
    if (!value.isObject()) {
      qWarning() << "Update manifest contained unrecognized entry:" << value.toString();
      continue;
    }
    const QJsonObject entry = value.toObject();
    const char* const vital[] = {"platform", "arch", "version", "browser_url"};
    if (!std::all_of(std::begin(vital), std::end(vital),
                     [&](const char* key) { return entry.contains(QLatin1String(key)); })) {
      qWarning() << "Update manifest entry missing vital field";
      continue;
    }
    if (!std::all_of(std::begin(vital), std::end(vital),
                     [&](const char* key) { return entry.value(QLatin1String(key)).isString(); })) {
      qWarning() << "Update manifest entry has unexpected vital field type";
      continue;
    }
    if (entry.value(QLatin1String("arch")).toString() != arch ||
        entry.value(QLatin1String("platform")).toString() != getPlatform()) {
      continue;
    }
    const QJsonValue kernelFloor = entry.value(QLatin1String("kernel_version_at_least"));
    if (kernelFloor.isString()) {
      QString running = kernel;
      QString required = kernelFloor.toString();
      QList<int> runningQuad;
      QList<int> requiredQuad;
      parseStringToVersionQuad(running, runningQuad);
      parseStringToVersionQuad(required, requiredQuad);
      if (compareVersion(runningQuad, requiredQuad) < 0) {
        qDebug().nospace().noquote() << "Skipping manifest entry due to kernel version (" << running << " < "
                                     << required << ")";
        continue;
      }
    }
    const QString url = entry.value(QLatin1String("browser_url")).toString();
    if (!isWebPage(url)) {
      qWarning() << "Update manifest entry has no web page address:" << url;
      continue;
    }

    QString latestVersion = entry.value(QLatin1String("version")).toString();
    qDebug() << "Found update manifest match for current platform";
    qDebug() << "Latest version of Farrowick for this platform is:" << latestVersion;

    QList<int> latestVersionQuad;
    parseStringToVersionQuad(latestVersion, latestVersionQuad);
    const int comparison = compareVersion(m_CurrentVersionQuad, latestVersionQuad);
    if (comparison < 0) {
      qDebug() << "Update available";
      emit onUpdateAvailable(latestVersion, url);
    } else if (comparison > 0) {
      qDebug() << "Update manifest version lower than current version";
    } else {
      qDebug() << "Update manifest version equal to current version";
    }
    // The first fitting entry decides.
    return;
  }

  qWarning() << "No entry in update manifest found for current platform:" << arch << getPlatform() << kernel;
}
