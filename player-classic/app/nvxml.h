#pragma once
// Readers of a GameStream host's XML replies: the status check, single elements, the server
// information's fields, display modes and the app list. Pure text in, values out (no I/O), so
// the host client, the host records and the fuzzer share them. Qt Core only.

#include "nvapp.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <exception>

// One display mode that a host advertises.
struct HostDisplayMode {
  int width = 0;
  int height = 0;
  int refreshRate = 0;
};

// The host answered with a failure status, or the TLS check failed.
class GfeHttpResponseException : public std::exception {
public:
  GfeHttpResponseException(int statusCode, const QString& message);
  const char* what() const noexcept override { return m_Utf8.constData(); }
  int getStatusCode() const { return m_StatusCode; }
  const QString& getStatusMessage() const { return m_StatusMessage; }
  // "<message> (Error <code>)".
  QString toQString() const;

private:
  int m_StatusCode;
  QString m_StatusMessage;
  QByteArray m_Utf8;
};

namespace NvXml {

// The text of the first element of that name anywhere in the document; a null text when
// there is none (or the document breaks before it).
QString getXmlString(const QString& xml, const QString& tag);
// That text decoded from hexadecimal.
QByteArray getXmlStringFromHex(const QString& xml, const QString& tag);

// Returns when the root element's status is 200; throws GfeHttpResponseException otherwise.
void verifyResponseStatus(const QString& xml);

// The running app's id when the host says it is busy, else 0.
int getCurrentGame(const QString& serverInfo);
// The "DisplayMode" entries in the reply's order.
QList<HostDisplayMode> getDisplayModeList(const QString& serverInfo);
// Ascending by width × height × refresh rate; equal products keep their order.
void sortDisplayModes(QList<HostDisplayMode>& modes);
// "7.1.431.0" as numbers (0 for a part that is not one); empty for an empty text.
QList<int> parseQuad(const QString& text);

// The apps in the reply's order; throws std::runtime_error("Invalid applist XML") when an app
// without id or title is followed by another. The status is not checked here.
QList<NvApp> parseAppList(const QString& xml);

// What a host record takes from the server information.
struct HostFields {
  QString name;
  QString uuid;
  QByteArray mac;
  int serverCodecModeSupport = 0;
  int maxLumaPixelsHevc = 0;
  QList<HostDisplayMode> displayModes; // sorted
  QString localAddress;                // null for a loopback address
  quint16 httpsPort = 0;
  quint16 externalPort = 0;
  QString remoteAddress; // null when the host names none
  bool mjolnirServerSoftware = false;
  bool paired = false;
  int currentGame = 0;
  QString appVersion;
  QString gfeVersion;
  QString gpuType;
};

// Never fails: a missing, empty or unreadable element takes its default. The HTTP port is the
// one the reply came through; it stands in for a missing external port.
HostFields readHostFields(const QString& serverInfo, quint16 httpPort);

} // namespace NvXml
