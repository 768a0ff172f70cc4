#include "app_model_stand_in.h"

#include <QCoreApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlEngine>

namespace {

enum role_t {
  k_Name = Qt::UserRole,
  k_Running,
  k_Boxart,
  k_Hidden,
  k_Appid,
  k_DirectLaunch,
  k_AppCollectorGame,
};

// Registered as the entry registers the real model, so that the page creates this one.
void registerStandIns() {
  qmlRegisterType<stand_in_app_model_t>("AppModel", 1, 0, "AppModel");
  qmlRegisterSingletonType<stand_in_app_host_t>("AppViewStandIns", 1, 0, "StandInHost",
                                                [](QQmlEngine*, QJSEngine*) -> QObject* {
                                                  QObject* host = stand_in_app_host_t::instance();
                                                  QQmlEngine::setObjectOwnership(host, QQmlEngine::CppOwnership);
                                                  return host;
                                                });
  qmlRegisterUncreatableType<stand_in_app_session_t>("AppViewStandIns", 1, 0, "StandInAppSession",
                                                     QStringLiteral("made by the app model"));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerStandIns)

stand_in_app_host_t* stand_in_app_host_t::instance() {
  static auto* host = new stand_in_app_host_t;
  return host;
}

void stand_in_app_host_t::setRunningAppId(int id) {
  if (id != m_RunningAppId) {
    m_RunningAppId = id;
    emit runningAppIdChanged();
  }
}

void stand_in_app_host_t::reset(const QVariantList& apps) {
  m_Apps = apps;
  m_RunningAppId = 0;
  m_QuitCalls = 0;
  m_SessionsMade.clear();
  m_InitializeCalls.clear();
  m_LastSession = nullptr;
  emit runningAppIdChanged();
  emit appsChanged();
  emit callsChanged();
}

QUrl stand_in_app_host_t::imageOfSize(int width, int height) {
  const QString path = QDir::home().filePath(QStringLiteral("art-%1x%2.png").arg(width).arg(height));
  if (!QFile::exists(path)) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    image.save(path);
  }
  return QUrl::fromLocalFile(path);
}

void stand_in_app_host_t::setHidden(int appId, bool hidden) {
  for (QVariant& app : m_Apps) {
    QVariantMap map = app.toMap();
    if (map.value(QStringLiteral("appid")).toInt() == appId) {
      map.insert(QStringLiteral("hidden"), hidden);
      app = map;
      break;
    }
  }
  emit appsChanged();
}

void stand_in_app_host_t::setDirectLaunch(int appId, bool directLaunch) {
  for (QVariant& app : m_Apps) {
    QVariantMap map = app.toMap();
    const bool self = map.value(QStringLiteral("appid")).toInt() == appId;
    if (directLaunch || self) {
      map.insert(QStringLiteral("directLaunch"), directLaunch && self);
      app = map;
    }
  }
  emit appsChanged();
}

void stand_in_app_host_t::noteInitialize(int computerIndex, bool showHiddenGames) {
  m_InitializeCalls.append(QVariantMap{{QStringLiteral("computerIndex"), computerIndex},
                                       {QStringLiteral("showHiddenGames"), showHiddenGames}});
  emit callsChanged();
}

void stand_in_app_host_t::noteQuit() {
  m_QuitCalls++;
  emit callsChanged();
}

Session* stand_in_app_host_t::makeSession(const QString& appName) {
  auto* session = new stand_in_app_session_t(appName);
  m_SessionsMade.append(appName);
  m_LastSession = session;
  emit callsChanged();
  return session;
}

stand_in_app_model_t::stand_in_app_model_t(QObject* parent) : QAbstractListModel(parent) {}

void stand_in_app_model_t::initialize(QObject*, int computerIndex, bool showHiddenGames) {
  stand_in_app_host_t* host = stand_in_app_host_t::instance();
  host->noteInitialize(computerIndex, showHiddenGames);
  beginResetModel();
  m_Rows.clear();
  for (const QVariant& app : host->apps()) {
    const QVariantMap map = app.toMap();
    if (showHiddenGames || !map.value(QStringLiteral("hidden")).toBool()) {
      m_Rows.append(map);
    }
  }
  endResetModel();
  m_ShownRunningId = host->runningAppId();
  connect(host, &stand_in_app_host_t::appsChanged, this, &stand_in_app_model_t::followHost);
  connect(host, &stand_in_app_host_t::runningAppIdChanged, this, &stand_in_app_model_t::followHost);
  connect(host, &stand_in_app_host_t::lost, this, &stand_in_app_model_t::computerLost);
}

void stand_in_app_model_t::followHost() {
  const QVariantList apps = stand_in_app_host_t::instance()->apps();
  for (int row = 0; row < m_Rows.size(); row++) {
    for (const QVariant& app : apps) {
      const QVariantMap map = app.toMap();
      if (map.value(QStringLiteral("appid")) == m_Rows[row].value(QStringLiteral("appid")) && map != m_Rows[row]) {
        m_Rows[row] = map;
        emit dataChanged(index(row), index(row));
      }
    }
  }
  const int running = getRunningAppId();
  if (running != m_ShownRunningId) {
    m_ShownRunningId = running;
    emit dataChanged(index(0), index(static_cast<int>(m_Rows.size()) - 1), {k_Running});
  }
}

int stand_in_app_model_t::getDirectLaunchAppIndex() const {
  for (int row = 0; row < m_Rows.size(); row++) {
    if (m_Rows[row].value(QStringLiteral("directLaunch")).toBool()) {
      return row;
    }
  }
  return -1;
}

int stand_in_app_model_t::getRunningAppId() const { return stand_in_app_host_t::instance()->runningAppId(); }

QString stand_in_app_model_t::getRunningAppName() const {
  const int running = getRunningAppId();
  for (const QVariant& app : stand_in_app_host_t::instance()->apps()) {
    const QVariantMap map = app.toMap();
    if (running != 0 && map.value(QStringLiteral("appid")).toInt() == running) {
      return map.value(QStringLiteral("name")).toString();
    }
  }
  return {};
}

Session* stand_in_app_model_t::createSessionForApp(int appIndex) {
  return stand_in_app_host_t::instance()->makeSession(m_Rows.value(appIndex).value(QStringLiteral("name")).toString());
}

void stand_in_app_model_t::quitRunningApp() { stand_in_app_host_t::instance()->noteQuit(); }

void stand_in_app_model_t::setAppHidden(int appIndex, bool hidden) {
  stand_in_app_host_t::instance()->setHidden(m_Rows.value(appIndex).value(QStringLiteral("appid")).toInt(), hidden);
}

void stand_in_app_model_t::setAppDirectLaunch(int appIndex, bool directLaunch) {
  stand_in_app_host_t::instance()->setDirectLaunch(m_Rows.value(appIndex).value(QStringLiteral("appid")).toInt(),
                                                   directLaunch);
}

int stand_in_app_model_t::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_Rows.size());
}

QVariant stand_in_app_model_t::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_Rows.size()) {
    return {};
  }
  const QVariantMap& app = m_Rows[index.row()];
  switch (role) {
  case k_Name:
    return app.value(QStringLiteral("name")).toString();
  case k_Running:
    return app.value(QStringLiteral("appid")).toInt() == getRunningAppId();
  case k_Boxart: {
    const QVariant art = app.value(QStringLiteral("boxart"));
    return art.isValid() ? art.toUrl() : QUrl(QStringLiteral("qrc:/res/no_app_image.png"));
  }
  case k_Hidden:
    return app.value(QStringLiteral("hidden")).toBool();
  case k_Appid:
    return app.value(QStringLiteral("appid")).toInt();
  case k_DirectLaunch:
    return app.value(QStringLiteral("directLaunch")).toBool();
  case k_AppCollectorGame:
    return app.value(QStringLiteral("appCollectorGame")).toBool();
  default:
    return {};
  }
}

QHash<int, QByteArray> stand_in_app_model_t::roleNames() const {
  return {{k_Name, "name"},       {k_Running, "running"}, {k_Boxart, "boxart"},
          {k_Hidden, "hidden"},   {k_Appid, "appid"},     {k_DirectLaunch, "directLaunch"},
          {k_AppCollectorGame, "appCollectorGame"}};
}
