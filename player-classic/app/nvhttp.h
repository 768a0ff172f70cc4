#pragma once
// The player's client of a host's GameStream HTTP and HTTPS service: server information, the
// app list, app covers, launch, resume and cancel. Every request is a blocking GET carrying
// the client's unique id and a fresh random id; over HTTPS it presents the client identity
// and accepts the host only by its exact pinned certificate. Failures arrive as
// GfeHttpResponseException (the host refused) or QtNetworkReplyException (transport).
//
// An object and its network manager belong to the thread that made them.

#include "nvaddress.h"
#include "nvapp.h"
#include "nvxml.h"

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <exception>

class NvComputer;
class QImage;
class QNetworkAccessManager;
struct _STREAM_CONFIGURATION;

// A request failed in transport, or the host's HTTP reply had a failure status.
class QtNetworkReplyException : public std::exception {
public:
  QtNetworkReplyException(QNetworkReply::NetworkError error, const QString& errorText, int httpStatus = 0);
  const char* what() const noexcept override { return m_Utf8.constData(); }
  QNetworkReply::NetworkError getError() const { return m_Error; }
  const QString& getErrorText() const { return m_ErrorText; }
  // The HTTP status the host answered with when that was the failure (the host was reached),
  // else 0.
  int getHttpStatus() const { return m_HttpStatus; }
  // "<text> (Error <code>)".
  QString toQString() const;

private:
  QNetworkReply::NetworkError m_Error;
  QString m_ErrorText;
  int m_HttpStatus;
  QByteArray m_Utf8;
};

class QTimer;

// Starts the Qt timers of a request's time limits. Without one a request starts them itself;
// a test gives one that holds them to a clock it moves.
class NvRequestTimers {
public:
  virtual ~NvRequestTimers() = default;
  virtual void start(QTimer& timer, int ms) = 0;
};

class NvHTTP : public QObject {
  Q_OBJECT

public:
  // How much a request logs: nothing; warnings for time-outs and failures; also each URL.
  enum NvLogLevel { LogNone = 0, LogError = 1, LogVerbose = 2 };

  static constexpr int k_LaunchTimeoutMs = 120000;
  static constexpr int k_QuitTimeoutMs = 30000;
  static constexpr int k_RequestTimeoutMs = 5000;
  static constexpr int k_FastFailTimeoutMs = 2000;
  static constexpr int k_ConnectionTimeoutMs = 5000;

  // Requests without a time limit (pairing's wait for the PIN) end at once, and new ones do not
  // wait, from a call of the first until its matching call of the second: the host list ends.
  static void cutWaitsWithoutLimit();
  static void allowWaitsWithoutLimit();

  // The address carries the HTTP port. Without a manager the object makes its own.
  NvHTTP(const NvAddress& address, unsigned short httpsPort, const QSslCertificate& serverCert, bool trueUid,
         QNetworkAccessManager* nam = nullptr);
  // The record's active address, HTTPS port and certificate; the unique id unless the record
  // runs the Mjolnir host software.
  explicit NvHTTP(NvComputer* computer, QNetworkAccessManager* nam = nullptr);

  void setAddress(const NvAddress& address);
  void setHttpsPort(unsigned short port);
  void setServerCert(const QSslCertificate& serverCert);
  void setTrueUid(bool trueUid);
  // The timers of the time limits, which outlive the object; none: started as they are.
  void setRequestTimers(NvRequestTimers* timers) { m_RequestTimers = timers; }
  NvAddress address() const { return m_Address; }
  QSslCertificate serverCert() const { return m_ServerCert; }
  unsigned short httpPort() const { return static_cast<unsigned short>(m_BaseUrlHttp.port()); }
  unsigned short httpsPort() const { return static_cast<unsigned short>(m_BaseUrlHttps.port()); }

  // Over HTTPS with a pinned certificate (plain HTTP first when the HTTPS port is unknown,
  // for that port alone); over plain HTTP without one.
  QString getServerInfo(NvLogLevel logLevel, bool fastFail = false);
  // "launch" or "resume" with the stream's query; the RTSP session URL the host names, or null.
  void startApp(const QString& verb, bool isGfe, int appId, const _STREAM_CONFIGURATION* streamConfig, bool sops,
                bool localAudio, int gamepadMask, bool persistGameControllersOnDisconnect, QString& rtspSessionUrl);
  // Throws 599 when the host accepted the cancel but the app still runs.
  void quitApp();
  QList<NvApp> getAppList();
  // A null image when the reply is not a readable image.
  QImage getBoxArt(int appId);

  // The launch and resume query's arguments, without the protocol library's extension.
  static QString launchArguments(bool isGfe, int appId, const _STREAM_CONFIGURATION& streamConfig, bool sops,
                                 bool localAudio, int gamepadMask, bool persistGameControllersOnDisconnect);

  static QString getXmlString(const QString& xml, const QString& tag) { return NvXml::getXmlString(xml, tag); }
  static QByteArray getXmlStringFromHex(const QString& xml, const QString& tag)
  {
    return NvXml::getXmlStringFromHex(xml, tag);
  }
  static void verifyResponseStatus(const QString& xml) { NvXml::verifyResponseStatus(xml); }
  static int getCurrentGame(const QString& serverInfo) { return NvXml::getCurrentGame(serverInfo); }
  static QList<HostDisplayMode> getDisplayModeList(const QString& serverInfo)
  {
    return NvXml::getDisplayModeList(serverInfo);
  }
  static QList<int> parseQuad(const QString& text) { return NvXml::parseQuad(text); }

  // One request: the reply body as UTF-8 text (its status is not looked at).
  QString openConnectionToString(const QUrl& baseUrl, const QString& command, const QString& arguments,
                                 int timeoutMs, NvLogLevel logLevel);
  // One request: the finished reply, owned by the caller. A timeout of 0 waits without end.
  QNetworkReply* openConnection(const QUrl& baseUrl, const QString& command, const QString& arguments,
                                int timeoutMs, NvLogLevel logLevel);

  QUrl m_BaseUrlHttp;
  QUrl m_BaseUrlHttps;

private:
  void handleSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
  void startTimeLimit(QTimer& timer, int ms);

  NvAddress m_Address;
  QNetworkAccessManager* m_Nam;
  QSslCertificate m_ServerCert;
  bool m_TrueUid;
  NvRequestTimers* m_RequestTimers = nullptr;
};
