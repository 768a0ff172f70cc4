#pragma once
// The legacy app list model behind one host's apps page, a default-constructible QML type: the
// host's apps that are shown, by lower-cased name (equal names in arrival order), kept in step
// with the host record through the host list's change signal, with covers from a cache of its
// own, the running app tracked, and the page's actions on apps.

#include "boxartmanager.h"
#include "nvapp.h"

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class ComputerManager;
class NvComputer;
class Session;

class AppModel : public QAbstractListModel {
  Q_OBJECT

public:
  enum Roles {
    NameRole = Qt::UserRole,
    RunningRole,
    BoxArtRole,
    HiddenRole,
    AppIdRole,
    DirectLaunchRole,
    AppCollectorGameRole,
  };

  explicit AppModel(QObject* parent = nullptr);

  // Called once; the index is the host's position in the host list's getComputers.
  Q_INVOKABLE void initialize(ComputerManager* computerManager, int computerIndex, bool showHiddenGames);
  // The caller owns the session.
  Q_INVOKABLE Session* createSessionForApp(int appIndex);
  Q_INVOKABLE int getDirectLaunchAppIndex();
  Q_INVOKABLE int getRunningAppId();
  Q_INVOKABLE QString getRunningAppName();
  Q_INVOKABLE void quitRunningApp();
  Q_INVOKABLE void setAppHidden(int appIndex, bool hidden);
  // At most one app of a host is marked.
  Q_INVOKABLE void setAppDirectLaunch(int appIndex, bool directLaunch);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

signals:
  // The host went offline or is no longer paired; the rows stay as they were.
  void computerLost();

private slots:
  void handleComputerStateChanged(NvComputer* computer);
  void handleBoxArtLoaded(NvComputer* computer, NvApp app, QUrl image);

private:
  // The apps of the list that are to be shown, in the list's order.
  QList<NvApp> getVisibleApps(const QList<NvApp>& appList) const;
  bool isAppCurrentlyVisible(const NvApp& app) const;
  void updateAppList(const QList<NvApp>& newList);
  bool validRow(int appIndex) const;

  NvComputer* m_Computer = nullptr;
  // Mutable: a cover asked for by data() may start a download.
  mutable BoxArtManager m_BoxArtManager;
  ComputerManager* m_ComputerManager = nullptr;
  QList<NvApp> m_VisibleApps;
  QList<NvApp> m_AllApps;
  int m_CurrentGameId = 0;
  bool m_ShowHiddenGames = false;
};
