// The launcher's host probe: one look at the host through the pinned certificate before a
// stream starts, ending in an exit code and message the desktop app can act on.
#include "playerlauncher.h"

#include "nvhttp.h"

#include <QStringList>

#include <exception>

const char* const PlayerLauncher::k_NotPairedMessage =
    "The host did not accept this Player over HTTPS: its client certificate is not paired with the host, or the "
    "host's certificate differs from --server-cert";

namespace {

constexpr uint32_t k_CapBudget = 0x40;

PlayerLauncher::ProbeResult failed(PlayerStatus::ExitCode code, const QString& message)
{
  PlayerLauncher::ProbeResult result;
  result.exitCode = code;
  result.message = message;
  return result;
}

// A number element: 0 when missing, not a number, negative or out of range.
int count(const QString& serverInfo, const char* tag)
{
  bool ok = false;
  const int value = NvHTTP::getXmlString(serverInfo, QLatin1String(tag)).toInt(&ok);
  return ok && value > 0 ? value : 0;
}

} // namespace

void PlayerLauncher::readHostExtensions(const QString& serverInfo, ProbeResult& result)
{
  const int width = count(serverInfo, "TallowfenDisplayWidth");
  const int height = count(serverInfo, "TallowfenDisplayHeight");
  if (width > 0 && height > 0) {
    result.hostDisplaySize = QSize(width, height);
  }
  result.hostDisplayFps = count(serverInfo, "TallowfenDisplayFps");

  const QString caps = NvHTTP::getXmlString(serverInfo, QStringLiteral("TallowfenCaps"));
  bool hex = !caps.isEmpty() && caps.size() <= 8;
  for (QChar c : caps) {
    hex = hex && ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                  (c >= QLatin1Char('A') && c <= QLatin1Char('F')));
  }
  if (hex) {
    result.tfCapsState = TfCapsKnown;
    result.tfCapsBits = caps.toUInt(nullptr, 16);
  } else {
    result.tfCapsState = serverInfo.contains(QLatin1String("<Tallowfen")) ? TfCapsUnknown : TfCapsNone;
    result.tfCapsBits = 0;
  }

  if ((result.tfCapsBits & k_CapBudget) != 0) {
    QualityPlan::Path path;
    const QString pathText = NvHTTP::getXmlString(serverInfo, QStringLiteral("TallowfenBudgetPath"));
    if (QualityPlan::parsePath(pathText.toStdString(), path)) {
      result.hostBudget.present = true;
      result.hostBudget.path = path;
      result.hostBudget.maxKbps = count(serverInfo, "TallowfenBudgetMaxKbps");
      result.hostBudget.uploadKbps = count(serverInfo, "TallowfenBudgetUploadKbps");
      result.hostBudget.reservedKbps = count(serverInfo, "TallowfenBudgetReservedKbps");
    }
  }

  QualityPlan::Goal goal;
  if (QualityPlan::parseGoal(NvHTTP::getXmlString(serverInfo, QStringLiteral("TallowfenGoal")).toStdString(), goal)) {
    result.hostBudget.goalKnown = true;
    result.hostBudget.goal = goal;
  }
}

PlayerLauncher::ProbeResult PlayerLauncher::probeHost(const PlayerOptions& options, const QSslCertificate& serverCert)
{
  NvHTTP http(NvAddress(options.host, options.httpPort), options.httpsPort, serverCert, true);

  QString serverInfo;
  try {
    serverInfo = http.getServerInfo(NvHTTP::LogVerbose, false);
  } catch (const QtNetworkReplyException& e) {
    // A host that answered with an HTTP failure status was reached: it refused.
    return failed(PlayerStatus::ExitHostUnreachable,
                  (e.getHttpStatus() != 0 ? QStringLiteral("Host %1 returned an error: %2")
                                          : QStringLiteral("Unable to reach %1: %2"))
                      .arg(options.host, e.toQString()));
  } catch (const GfeHttpResponseException& e) {
    // A refusal over HTTPS (an unknown client certificate, or a host certificate other than
    // the pinned one) means this Player is not paired with this host.
    if (e.getStatusCode() == 401) {
      return failed(PlayerStatus::ExitNotPaired, QString::fromLatin1(k_NotPairedMessage));
    }
    return failed(PlayerStatus::ExitHostUnreachable,
                  QStringLiteral("Host %1 returned an error: %2").arg(options.host, e.toQString()));
  }

  NvComputer computer(http, serverInfo);
  if (computer.pairingState != NvComputer::Paired) {
    return failed(PlayerStatus::ExitNotPaired, QString::fromLatin1(k_NotPairedMessage));
  }
  computer.name = options.name;
  computer.activeHttpsPort = options.httpsPort;

  ProbeResult result;
  readHostExtensions(serverInfo, result);

  QList<NvApp> apps;
  try {
    apps = http.getAppList();
  } catch (const QtNetworkReplyException& e) {
    return failed(PlayerStatus::ExitHostUnreachable, QStringLiteral("Unable to fetch the app list: %1").arg(e.toQString()));
  } catch (const GfeHttpResponseException& e) {
    return failed(e.getStatusCode() == 401 ? PlayerStatus::ExitNotPaired : PlayerStatus::ExitHostUnreachable,
                  QStringLiteral("Unable to fetch the app list: %1").arg(e.toQString()));
  } catch (const std::exception& e) {
    // A list the player cannot read ends the probe like any other failed list.
    return failed(PlayerStatus::ExitHostUnreachable,
                  QStringLiteral("Unable to fetch the app list: %1").arg(QString::fromUtf8(e.what())));
  }

  QStringList names;
  bool chosen = false;
  for (const NvApp& app : apps) {
    names.append(app.name);
    if (!chosen && app.name.compare(options.app, Qt::CaseInsensitive) == 0) {
      result.app = app;
      chosen = true;
    }
  }
  if (!chosen) {
    return failed(PlayerStatus::ExitAppNotFound,
                  QStringLiteral("App \"%1\" is not on the host (available: %2)").arg(options.app, names.join(QStringLiteral(", "))));
  }

  if (computer.currentGame != 0 && computer.currentGame != result.app.id) {
    QString running = QString::number(computer.currentGame);
    for (const NvApp& app : apps) {
      if (app.id == computer.currentGame) {
        running = app.name;
        break;
      }
    }
    return failed(PlayerStatus::ExitHostBusy, QStringLiteral("The host is streaming another app (%1)").arg(running));
  }

  computer.appList = apps;
  switch (computer.getActiveAddressReachability()) {
  case NvComputer::ReachabilityLan: result.connectionClass = QStringLiteral("lan"); break;
  case NvComputer::ReachabilityVpn: result.connectionClass = QStringLiteral("vpn"); break;
  default: result.connectionClass = QStringLiteral("internet"); break;
  }
  result.computer = computer;
  result.exitCode = 0;
  return result;
}
