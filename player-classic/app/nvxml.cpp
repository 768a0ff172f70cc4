#include "nvxml.h"

#include <QCoreApplication>
#include <QDebug>
#include <QXmlStreamReader>

#include <algorithm>
#include <stdexcept>

GfeHttpResponseException::GfeHttpResponseException(int statusCode, const QString& message)
    : m_StatusCode(statusCode), m_StatusMessage(message), m_Utf8(message.toUtf8())
{
}

QString GfeHttpResponseException::toQString() const
{
  return m_StatusMessage + QStringLiteral(" (Error ") + QString::number(m_StatusCode) + QStringLiteral(")");
}

namespace NvXml {

namespace {

constexpr quint16 k_DefaultHttpsPort = 47984;

// A port read from text: 0, text that is not a number or a value above 65535 give `fallback`.
quint16 portOr(const QString& text, quint16 fallback)
{
  bool ok = false;
  const uint value = text.toUInt(&ok);
  return ok && value != 0 && value <= 65535 ? static_cast<quint16>(value) : fallback;
}

int intOrZero(const QString& text)
{
  bool ok = false;
  const int value = text.toInt(&ok);
  return ok ? value : 0;
}

} // namespace

QString getXmlString(const QString& xml, const QString& tag)
{
  QXmlStreamReader reader(xml);
  while (!reader.atEnd()) {
    if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == tag) {
      return reader.readElementText();
    }
  }
  return QString();
}

QByteArray getXmlStringFromHex(const QString& xml, const QString& tag)
{
  const QString text = getXmlString(xml, tag);
  if (text.isNull()) {
    return QByteArray();
  }
  return QByteArray::fromHex(text.toLatin1());
}

void verifyResponseStatus(const QString& xml)
{
  QXmlStreamReader reader(xml);
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("root")) {
      continue;
    }
    const QXmlStreamAttributes attributes = reader.attributes();
    bool ok = false;
    uint code = attributes.value(QLatin1String("status_code")).toUInt(&ok);
    if (!ok) {
      code = 0;
    }
    if (code == 200) {
      return;
    }
    QString message = attributes.value(QLatin1String("status_message")).toString();
    if (code != 401) {
      // An unpaired client's 401 is expected; it stays out of the log.
      qWarning() << "Request failed:" << code << message;
    }
    if (code == 4294967295u && message == QLatin1String("Invalid")) {
      // The host's error for a missing audio device comes without a useful message.
      message = QCoreApplication::translate(
          "NvHTTP", "Missing audio capture device. Reinstalling the host software should resolve this error.");
      code = 418;
    }
    throw GfeHttpResponseException(static_cast<int>(code), message);
  }
  throw GfeHttpResponseException(-1, QStringLiteral("Malformed XML (missing root element)"));
}

int getCurrentGame(const QString& serverInfo)
{
  if (getXmlString(serverInfo, QStringLiteral("state")).endsWith(QLatin1String("_SERVER_BUSY"))) {
    return intOrZero(getXmlString(serverInfo, QStringLiteral("currentgame")));
  }
  return 0;
}

QList<HostDisplayMode> getDisplayModeList(const QString& serverInfo)
{
  QList<HostDisplayMode> modes;
  QXmlStreamReader reader(serverInfo);
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement) {
      continue;
    }
    const auto name = reader.name();
    if (name == QLatin1String("DisplayMode")) {
      modes.append(HostDisplayMode());
    } else if (modes.isEmpty()) {
      continue;
    } else if (name == QLatin1String("Width")) {
      modes.last().width = intOrZero(reader.readElementText());
    } else if (name == QLatin1String("Height")) {
      modes.last().height = intOrZero(reader.readElementText());
    } else if (name == QLatin1String("RefreshRate")) {
      modes.last().refreshRate = intOrZero(reader.readElementText());
    }
  }
  return modes;
}

void sortDisplayModes(QList<HostDisplayMode>& modes)
{
  // Products of the three signed values in 64 bits, compared as unsigned quantities.
  auto product = [](const HostDisplayMode& m) {
    return static_cast<quint64>(static_cast<qint64>(m.width) * m.height * m.refreshRate);
  };
  std::stable_sort(modes.begin(), modes.end(),
                   [&](const HostDisplayMode& a, const HostDisplayMode& b) { return product(a) < product(b); });
}

QList<int> parseQuad(const QString& text)
{
  QList<int> parts;
  if (text.isEmpty()) {
    return parts;
  }
  for (const QString& part : text.split(QLatin1Char('.'))) {
    parts.append(intOrZero(part));
  }
  return parts;
}

QList<NvApp> parseAppList(const QString& xml)
{
  QList<NvApp> apps;
  QXmlStreamReader reader(xml);
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement) {
      continue;
    }
    const auto name = reader.name();
    if (name == QLatin1String("App")) {
      if (!apps.isEmpty() && (apps.last().id == 0 || apps.last().name.isEmpty())) {
        qWarning() << "Invalid applist XML";
        throw std::runtime_error("Invalid applist XML");
      }
      apps.append(NvApp());
    } else if (apps.isEmpty()) {
      continue;
    } else if (name == QLatin1String("ID")) {
      apps.last().id = intOrZero(reader.readElementText());
    } else if (name == QLatin1String("AppTitle")) {
      apps.last().name = reader.readElementText();
    } else if (name == QLatin1String("IsHdrSupported")) {
      apps.last().hdrSupported = reader.readElementText() == QLatin1String("1");
    } else if (name == QLatin1String("IsAppCollectorGame")) {
      apps.last().isAppCollectorGame = reader.readElementText() == QLatin1String("1");
    }
  }
  return apps;
}

HostFields readHostFields(const QString& serverInfo, quint16 httpPort)
{
  auto text = [&serverInfo](const char* tag) { return getXmlString(serverInfo, QLatin1String(tag)); };
  HostFields fields;

  fields.name = text("hostname");
  if (fields.name.isEmpty()) {
    fields.name = QStringLiteral("UNKNOWN");
  }
  fields.uuid = text("uniqueid");

  const QString mac = text("mac");
  if (mac != QLatin1String("00:00:00:00:00:00")) {
    for (const QString& piece : mac.split(QLatin1Char(':'))) {
      bool ok = false;
      const uint value = piece.toUInt(&ok, 16);
      fields.mac.append(static_cast<char>(ok ? value & 0xFF : 0));
    }
  }

  const QString codecModes = text("ServerCodecModeSupport");
  fields.serverCodecModeSupport = codecModes.isEmpty() ? 1 : intOrZero(codecModes);
  fields.maxLumaPixelsHevc = intOrZero(text("MaxLumaPixelsHEVC"));

  fields.displayModes = getDisplayModeList(serverInfo);
  sortDisplayModes(fields.displayModes);

  fields.localAddress = text("LocalIP");
  if (fields.localAddress.startsWith(QLatin1String("127."))) {
    fields.localAddress = QString();
  }
  fields.httpsPort = portOr(text("HttpsPort"), k_DefaultHttpsPort);
  fields.externalPort = portOr(text("ExternalPort"), httpPort);
  fields.remoteAddress = text("ExternalIP");
  if (fields.remoteAddress.isEmpty()) {
    fields.remoteAddress = QString();
  }

  fields.mjolnirServerSoftware = text("state").contains(QLatin1String("MJOLNIR"));
  fields.paired = text("PairStatus") == QLatin1String("1");
  fields.currentGame = getCurrentGame(serverInfo);
  fields.appVersion = text("appversion");
  fields.gfeVersion = text("GfeVersion");
  fields.gpuType = text("gputype");
  return fields;
}

} // namespace NvXml
