#pragma once
// The newest host version this player supports: downloaded once per run from the web server
// named in the settings store and kept there, and the check of a host's version against it.

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

class CompatFetcher : public QObject {
  Q_OBJECT

public:
  // The settings key of the web server ("host" or "host:port") that serves the list over
  // HTTPS; unset, nothing is fetched.
  static constexpr const char* k_ServerKey = "webserverhost";

  explicit CompatFetcher(QObject* parent = nullptr);

  // Sends the one request of this run; does nothing once a reply has come.
  void start();

  // Whether this player supports a host of that GFE version; never fails (a version that
  // does not parse counts as supported, with a warning).
  static bool isGfeVersionSupported(const QString& gfeVersion);

private slots:
  void handleCompatInfoFetched(QNetworkReply* reply);

private:
  QNetworkAccessManager* m_Nam;
};
