#include "playerstatus.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <mutex>

namespace PlayerStatus {

namespace {
// Created before main and destroyed at exit: every thread that reports takes it, so lines
// never interleave.
std::mutex s_StdoutLock;
} // namespace

void emitEvent(const char* name, QJsonObject fields)
{
  fields.insert(QStringLiteral("event"), QString::fromLatin1(name));
  QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact);
  line.append('\n');

  std::lock_guard lock(s_StdoutLock);
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}

void emitError(ExitCode code, const QString& message)
{
  QJsonObject fields;
  fields.insert(QStringLiteral("code"), QString::fromLatin1(codeName(code)));
  fields.insert(QStringLiteral("exit_code"), static_cast<int>(code));
  fields.insert(QStringLiteral("message"), message);
  emitEvent("error", fields);
}

const char* codeName(ExitCode code)
{
  switch (code) {
  case ExitOk: return "ok";
  case ExitInternal: return "internal";
  case ExitBadArgs: return "bad_args";
  case ExitIdentity: return "identity";
  case ExitHostUnreachable: return "host_unreachable";
  case ExitNotPaired: return "not_paired";
  case ExitAppNotFound: return "app_not_found";
  case ExitStreamStartFailed: return "stream_start_failed";
  case ExitConnectionLost: return "connection_lost";
  case ExitHostBusy: return "host_busy";
  }
  return "internal";
}

QString codecName(int videoFormat)
{
  if (videoFormat & 0x000F) {
    return QStringLiteral("H264");
  }
  if (videoFormat & 0x0F00) {
    return QStringLiteral("HEVC");
  }
  if (videoFormat & 0xF000) {
    return QStringLiteral("AV1");
  }
  return QStringLiteral("unknown");
}

} // namespace PlayerStatus
