#pragma once
// The apps page's peers for its Qt Quick tests: a host whose apps, running app and loss a test
// sets, an app list model over it that the page creates as it creates the real one, and
// sessions that stream nothing. The host records what the page asked of the models.

#include "streaming/session.h"

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// A session that streams nothing and says which app it was made for; a test raises its signals.
class stand_in_app_session_t : public Session {
  Q_OBJECT
  Q_PROPERTY(QString appName MEMBER m_AppName CONSTANT)
  Q_PROPERTY(int startCalls READ startCalls NOTIFY callsChanged)

public:
  explicit stand_in_app_session_t(QString appName) : m_AppName(std::move(appName)) {}

  int startCalls() const { return m_StartCalls; }

  Q_INVOKABLE bool initialize(QQuickWindow*) { return true; }
  Q_INVOKABLE void start() {
    m_StartCalls++;
    emit callsChanged();
  }

signals:
  void callsChanged();

private:
  QString m_AppName;
  int m_StartCalls = 0;
};

// One host as the models see it. Apps are maps of "name", "appid", "hidden", "directLaunch",
// "appCollectorGame" and "boxart".
class stand_in_app_host_t : public QObject {
  Q_OBJECT
  Q_PROPERTY(int runningAppId READ runningAppId WRITE setRunningAppId NOTIFY runningAppIdChanged)
  Q_PROPERTY(int quitCalls READ quitCalls NOTIFY callsChanged)
  Q_PROPERTY(QStringList sessionsMade READ sessionsMade NOTIFY callsChanged)
  Q_PROPERTY(QVariantList initializeCalls READ initializeCalls NOTIFY callsChanged)
  Q_PROPERTY(QObject* lastSession READ lastSession NOTIFY callsChanged)

public:
  static stand_in_app_host_t* instance();

  int runningAppId() const { return m_RunningAppId; }
  void setRunningAppId(int id);
  int quitCalls() const { return m_QuitCalls; }
  QStringList sessionsMade() const { return m_SessionsMade; }
  QVariantList initializeCalls() const { return m_InitializeCalls; }
  QObject* lastSession() const { return m_LastSession; }

  // A new host: these apps, nothing running, nothing asked yet.
  Q_INVOKABLE void reset(const QVariantList& apps);
  Q_INVOKABLE QVariantList apps() const { return m_Apps; }
  // The host went offline.
  Q_INVOKABLE void lose() { emit lost(); }
  // A PNG of that size in the private home, as a file URL.
  Q_INVOKABLE QUrl imageOfSize(int width, int height);

  void setHidden(int appId, bool hidden);
  void setDirectLaunch(int appId, bool directLaunch);
  void noteInitialize(int computerIndex, bool showHiddenGames);
  void noteQuit();
  Session* makeSession(const QString& appName);

signals:
  void runningAppIdChanged();
  void appsChanged();
  void callsChanged();
  void lost();

private:
  QVariantList m_Apps;
  int m_RunningAppId = 0;
  int m_QuitCalls = 0;
  QStringList m_SessionsMade;
  QVariantList m_InitializeCalls;
  QObject* m_LastSession = nullptr;
};

class stand_in_app_model_t : public QAbstractListModel {
  Q_OBJECT

public:
  explicit stand_in_app_model_t(QObject* parent = nullptr);

  Q_INVOKABLE void initialize(QObject* computerManager, int computerIndex, bool showHiddenGames);
  Q_INVOKABLE int getDirectLaunchAppIndex() const;
  Q_INVOKABLE int getRunningAppId() const;
  Q_INVOKABLE QString getRunningAppName() const;
  Q_INVOKABLE Session* createSessionForApp(int appIndex);
  Q_INVOKABLE void quitRunningApp();
  Q_INVOKABLE void setAppHidden(int appIndex, bool hidden);
  Q_INVOKABLE void setAppDirectLaunch(int appIndex, bool directLaunch);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

signals:
  void computerLost();

private:
  // Rows stay put; their apps follow the host, as a page sees them until it is made anew.
  void followHost();

  QList<QVariantMap> m_Rows;
  int m_ShownRunningId = 0;
};
