#include "playerbudget.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <mutex>

namespace PlayerStatus {

namespace {

// A leaf lock: held only for a copy, nothing else is taken under it.
std::mutex s_BudgetLock;
BudgetReport s_Budget;
bool s_BudgetPresent = false;

QJsonValue textOrNull(const char* text)
{
  return text != nullptr ? QJsonValue(QString::fromLatin1(text)) : QJsonValue();
}

QJsonValue positiveOrNull(int value)
{
  return value >= 1 ? QJsonValue(value) : QJsonValue();
}

QJsonValue aspectOrNull(double aspect)
{
  return aspect > 0.0 ? QJsonValue(QString::fromStdString(QualityPlan::aspectName(aspect))) : QJsonValue();
}

QJsonObject picture(int width, int height, int fps, int kbps)
{
  QJsonObject object;
  object.insert(QStringLiteral("width"), width);
  object.insert(QStringLiteral("height"), height);
  object.insert(QStringLiteral("fps"), fps);
  object.insert(QStringLiteral("bitrate_kbps"), kbps);
  return object;
}

} // namespace

void setBudget(const BudgetReport& report)
{
  std::lock_guard lock(s_BudgetLock);
  s_Budget = report;
  s_BudgetPresent = true;
}

bool getBudget(BudgetReport* report)
{
  std::lock_guard lock(s_BudgetLock);
  if (!s_BudgetPresent) {
    return false;
  }
  *report = s_Budget;
  return true;
}

void clearBudget()
{
  std::lock_guard lock(s_BudgetLock);
  s_BudgetPresent = false;
}

QJsonObject budgetJson(const BudgetReport& report)
{
  using QualityPlan::Limit;
  const QualityPlan::HostBudget& host = report.host;
  const QualityPlan::Plan& plan = report.plan;

  QJsonObject json;
  const char* goal = QualityPlan::goalName(report.goal);
  json.insert(QStringLiteral("goal"), QString::fromLatin1(goal != nullptr ? goal : ""));
  json.insert(QStringLiteral("goal_source"), report.goalFromHost ? QStringLiteral("host") : QStringLiteral("player"));
  json.insert(QStringLiteral("view"), report.viewFacts.view != nullptr
                                          ? QJsonValue(QString::fromLatin1(report.viewFacts.view).toLower())
                                          : QJsonValue());
  json.insert(QStringLiteral("view_auto"), report.viewAuto);
  json.insert(QStringLiteral("source_aspect"), aspectOrNull(report.viewFacts.sourceAspect));
  json.insert(QStringLiteral("screen_aspect"), aspectOrNull(report.viewFacts.screenAspect));

  QJsonValue detail;
  if (plan.limit == Limit::Screen) {
    const std::string reason = QualityPlan::aspectReason(report.viewFacts);
    if (!reason.empty()) {
      detail = QString::fromStdString(reason);
    }
  }
  json.insert(QStringLiteral("limit_detail"), detail);

  if (host.present) {
    const char* path = QualityPlan::pathName(host.path);
    json.insert(QStringLiteral("path"), QString::fromLatin1(path != nullptr ? path : ""));
  } else {
    json.insert(QStringLiteral("path"), QJsonValue());
  }
  json.insert(QStringLiteral("limit"), textOrNull(QualityPlan::limitName(plan.limit)));
  json.insert(QStringLiteral("requested_fps"), report.requestedFps);
  json.insert(QStringLiteral("source_fps"), positiveOrNull(report.sourceFps));
  json.insert(QStringLiteral("effective_fps"), positiveOrNull(report.effectiveFps));

  const bool hostLimitsFps = host.present && host.maxFps >= 1 && host.maxFps < plan.target.fps &&
                             (host.limit == Limit::Host || host.limit == Limit::Encoder);
  json.insert(QStringLiteral("fps_limit"), hostLimitsFps ? textOrNull(QualityPlan::limitName(host.limit)) : QJsonValue());
  json.insert(QStringLiteral("max_kbps"), positiveOrNull(plan.budgetKbps));
  json.insert(QStringLiteral("host_max_kbps"), host.present && host.maxKbps > 0 ? QJsonValue(host.maxKbps) : QJsonValue());
  json.insert(QStringLiteral("connection_kbps"), positiveOrNull(report.connectionKbps));
  const bool upload = host.present && host.uploadKbps > 0;
  json.insert(QStringLiteral("upload_kbps"), upload ? QJsonValue(host.uploadKbps) : QJsonValue());
  json.insert(QStringLiteral("reserved_kbps"), upload ? QJsonValue(host.reservedKbps) : QJsonValue());
  json.insert(QStringLiteral("viable"), plan.viable);
  json.insert(QStringLiteral("target"), picture(report.targetWidth, plan.full.height, plan.full.fps, plan.full.kbps));
  json.insert(QStringLiteral("plays"), picture(report.playsWidth, plan.target.height, plan.target.fps, plan.target.kbps));
  return json;
}

} // namespace PlayerStatus
