#include "appmodel.h"

#include "computermanager.h"
#include "nvcomputer.h"
#include "streaming/session.h"

#include <QDebug>
#include <QReadLocker>
#include <QWriteLocker>

AppModel::AppModel(QObject* parent) : QAbstractListModel(parent)
{
  connect(&m_BoxArtManager, &BoxArtManager::boxArtLoadComplete, this, &AppModel::handleBoxArtLoaded);
}

void AppModel::initialize(ComputerManager* computerManager, int computerIndex, bool showHiddenGames)
{
  m_ComputerManager = computerManager;
  connect(m_ComputerManager, &ComputerManager::computerStateChanged, this, &AppModel::handleComputerStateChanged);

  const QList<NvComputer*> computers = m_ComputerManager->getComputers();
  if (computerIndex < 0 || computerIndex >= computers.size()) {
    qWarning() << "No host in row" << computerIndex;
    return;
  }
  m_Computer = computers[computerIndex];
  m_ShowHiddenGames = showHiddenGames;
  QList<NvApp> appList;
  {
    QReadLocker locker(&m_Computer->lock);
    m_CurrentGameId = m_Computer->currentGame;
    appList = m_Computer->appList;
  }
  updateAppList(appList);
}

bool AppModel::validRow(int appIndex) const
{
  if (m_Computer == nullptr || appIndex < 0 || appIndex >= m_VisibleApps.size()) {
    qWarning() << "No app in row" << appIndex;
    return false;
  }
  return true;
}

Session* AppModel::createSessionForApp(int appIndex)
{
  if (!validRow(appIndex)) {
    return nullptr;
  }
  NvApp app = m_VisibleApps[appIndex];
  return new Session(m_Computer, app);
}

int AppModel::getDirectLaunchAppIndex()
{
  for (int i = 0; i < m_VisibleApps.size(); i++) {
    if (m_VisibleApps[i].directLaunch) {
      return i;
    }
  }
  return -1;
}

int AppModel::getRunningAppId()
{
  return m_CurrentGameId;
}

QString AppModel::getRunningAppName()
{
  if (m_CurrentGameId != 0) {
    for (const NvApp& app : std::as_const(m_AllApps)) {
      if (app.id == m_CurrentGameId) {
        return app.name;
      }
    }
  }
  return QString();
}

void AppModel::quitRunningApp()
{
  if (m_Computer != nullptr) {
    m_ComputerManager->quitRunningApp(m_Computer);
  }
}

int AppModel::rowCount(const QModelIndex& parent) const
{
  return parent.isValid() ? 0 : static_cast<int>(m_VisibleApps.size());
}

QHash<int, QByteArray> AppModel::roleNames() const
{
  return {
      {NameRole, "name"},
      {RunningRole, "running"},
      {BoxArtRole, "boxart"},
      {HiddenRole, "hidden"},
      {AppIdRole, "appid"},
      {DirectLaunchRole, "directLaunch"},
      {AppCollectorGameRole, "appCollectorGame"},
  };
}

QVariant AppModel::data(const QModelIndex& index, int role) const
{
  if (!index.isValid() || index.parent().isValid() || index.row() >= m_VisibleApps.size()) {
    return QVariant();
  }
  NvApp app = m_VisibleApps[index.row()];
  switch (role) {
  case NameRole:
    return app.name;
  case RunningRole: {
    QReadLocker locker(&m_Computer->lock);
    return m_Computer->currentGame == app.id;
  }
  case BoxArtRole:
    return m_BoxArtManager.loadBoxArt(m_Computer, app);
  case HiddenRole:
    return app.hidden;
  case AppIdRole:
    return app.id;
  case DirectLaunchRole:
    return app.directLaunch;
  case AppCollectorGameRole:
    return app.isAppCollectorGame;
  default:
    return QVariant();
  }
}

bool AppModel::isAppCurrentlyVisible(const NvApp& app) const
{
  for (const NvApp& shown : m_VisibleApps) {
    if (shown.id == app.id) {
      return true;
    }
  }
  return false;
}

QList<NvApp> AppModel::getVisibleApps(const QList<NvApp>& appList) const
{
  QList<NvApp> visible;
  for (const NvApp& app : appList) {
    // A hidden app stays while it is shown, so that hiding it from the page only dims it.
    if (m_ShowHiddenGames || !app.hidden || isAppCurrentlyVisible(app)) {
      visible.append(app);
    }
  }
  return visible;
}

void AppModel::updateAppList(const QList<NvApp>& newList)
{
  m_AllApps = newList;
  const QList<NvApp> visible = getVisibleApps(newList);

  // Removals and updates in place.
  for (int row = 0; row < m_VisibleApps.size();) {
    const NvApp& existing = m_VisibleApps[row];
    const NvApp* match = nullptr;
    for (const NvApp& app : visible) {
      if (app.id == existing.id) {
        match = &app;
        break;
      }
    }
    if (match == nullptr) {
      beginRemoveRows(QModelIndex(), row, row);
      m_VisibleApps.removeAt(row);
      endRemoveRows();
      continue;
    }
    if (match->name != existing.name || match->hdrSupported != existing.hdrSupported ||
        match->isAppCollectorGame != existing.isAppCollectorGame || match->hidden != existing.hidden ||
        match->directLaunch != existing.directLaunch) {
      m_VisibleApps[row] = *match;
      const QModelIndex changed = index(row, 0);
      emit dataChanged(changed, changed, {});
    }
    row++;
  }

  // Insertions before the first row whose lower-cased name is greater, so equal names keep
  // their arrival order. An app shown already is looked for in every row: one renamed in place
  // above may now sort before its own row, and would otherwise be shown twice.
  for (const NvApp& app : visible) {
    if (isAppCurrentlyVisible(app)) {
      continue;
    }
    const QString name = app.name.toLower();
    int row = 0;
    while (row < m_VisibleApps.size() && !(m_VisibleApps[row].name.toLower() > name)) {
      row++;
    }
    beginInsertRows(QModelIndex(), row, row);
    m_VisibleApps.insert(row, app);
    endInsertRows();
  }
}

void AppModel::handleComputerStateChanged(NvComputer* computer)
{
  if (computer != m_Computer || m_Computer == nullptr) {
    return;
  }
  bool lost = false;
  QList<NvApp> appList;
  int currentGame = 0;
  {
    QReadLocker locker(&m_Computer->lock);
    lost = m_Computer->onlineState == NvComputer::HostStateOffline || m_Computer->pairingState != NvComputer::Paired;
    appList = m_Computer->appList;
    currentGame = m_Computer->currentGame;
  }
  if (lost) {
    emit computerLost();
    return;
  }

  if (appList != m_AllApps) {
    updateAppList(appList);
  }

  if (currentGame != m_CurrentGameId) {
    auto announceRunning = [this](int appId) {
      for (int row = 0; row < m_VisibleApps.size(); row++) {
        if (m_VisibleApps[row].id == appId) {
          const QModelIndex changed = index(row, 0);
          emit dataChanged(changed, changed, {RunningRole});
          return;
        }
      }
    };
    announceRunning(currentGame);
    if (m_CurrentGameId != 0) {
      announceRunning(m_CurrentGameId);
    }
    m_CurrentGameId = currentGame;
  }
}

void AppModel::setAppHidden(int appIndex, bool hidden)
{
  if (!validRow(appIndex)) {
    return;
  }
  const int appId = m_VisibleApps[appIndex].id;
  {
    QWriteLocker locker(&m_Computer->lock);
    for (NvApp& app : m_Computer->appList) {
      if (app.id == appId) {
        app.hidden = hidden;
        break;
      }
    }
  }
  m_ComputerManager->clientSideAttributeUpdated(m_Computer);
}

void AppModel::setAppDirectLaunch(int appIndex, bool directLaunch)
{
  if (!validRow(appIndex)) {
    return;
  }
  const int appId = m_VisibleApps[appIndex].id;
  {
    QWriteLocker locker(&m_Computer->lock);
    for (NvApp& app : m_Computer->appList) {
      if (directLaunch) {
        app.directLaunch = app.id == appId;
      } else if (app.id == appId) {
        app.directLaunch = false;
        break;
      }
    }
  }
  m_ComputerManager->clientSideAttributeUpdated(m_Computer);
}

void AppModel::handleBoxArtLoaded(NvComputer*, NvApp app, QUrl)
{
  for (int row = 0; row < m_VisibleApps.size(); row++) {
    if (m_VisibleApps[row] == app) {
      const QModelIndex changed = index(row, 0);
      emit dataChanged(changed, changed, {BoxArtRole});
      return;
    }
  }
  qWarning() << "App not found for box art callback:" << app.name;
}
