#pragma once
// The machine and the host list as the settings page's tests need them: displays, decoder
// limits and desktop facts that each case sets itself (the real system facts read this X
// server's one screen), a host list that records the polling calls in their order, and a
// reader of the settings store.

#include <QObject>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace tp_settings_test {

class stand_in_machine_t : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasDesktopEnvironment MEMBER hasDesktopEnvironment NOTIFY factsChanged)
  Q_PROPERTY(bool hasBrowser MEMBER hasBrowser NOTIFY factsChanged)
  Q_PROPERTY(bool hasDiscordIntegration MEMBER hasDiscordIntegration NOTIFY factsChanged)
  Q_PROPERTY(QString versionString MEMBER versionString CONSTANT)
  Q_PROPERTY(bool usesMaterial3Theme MEMBER usesMaterial3Theme NOTIFY factsChanged)
  Q_PROPERTY(bool isDarwin MEMBER isDarwin NOTIFY factsChanged)
  Q_PROPERTY(bool rendererAlwaysFullScreen MEMBER rendererAlwaysFullScreen NOTIFY factsChanged)
  Q_PROPERTY(QSize maximumResolution MEMBER maximumResolution NOTIFY factsChanged)
  Q_PROPERTY(bool supportsHdr MEMBER supportsHdr NOTIFY factsChanged)
  Q_PROPERTY(int displayRefreshes MEMBER displayRefreshes NOTIFY factsChanged)

public:
  bool hasDesktopEnvironment = true;
  bool hasBrowser = false;
  bool hasDiscordIntegration = true;
  QString versionString = QStringLiteral("6.2.0");
  bool usesMaterial3Theme = true;
  bool isDarwin = true;
  bool rendererAlwaysFullScreen = false;
  QSize maximumResolution{0, 0};
  bool supportsHdr = true;
  int displayRefreshes = 0;

  // Each display as {width, height, safeWidth, safeHeight, rate}; read after the next refresh.
  Q_INVOKABLE void setDisplays(const QVariantList& displays) { m_Pending = displays; }

  Q_INVOKABLE void refreshDisplays() {
    m_Displays = m_Pending;
    displayRefreshes++;
    emit factsChanged();
  }
  Q_INVOKABLE QRect getNativeResolution(int index) const {
    const QVariantMap d = display(index);
    return d.isEmpty() ? QRect() : QRect(0, 0, d.value(QStringLiteral("width")).toInt(), d.value(QStringLiteral("height")).toInt());
  }
  Q_INVOKABLE QRect getSafeAreaResolution(int index) const {
    const QVariantMap d = display(index);
    return d.isEmpty() ? QRect()
                       : QRect(0, 0, d.value(QStringLiteral("safeWidth")).toInt(), d.value(QStringLiteral("safeHeight")).toInt());
  }
  Q_INVOKABLE int getRefreshRate(int index) const { return display(index).value(QStringLiteral("rate")).toInt(); }
  Q_INVOKABLE QString wikiPageUrl(const QString&) const { return {}; }
  Q_INVOKABLE QString communityChatUrl() const { return {}; }

signals:
  void factsChanged();

private:
  QVariantMap display(int index) const {
    return index >= 0 && index < m_Displays.size() ? m_Displays.at(index).toMap() : QVariantMap();
  }

  QVariantList m_Pending;
  QVariantList m_Displays;
};

class polling_host_list_t : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)

public:
  QStringList calls() const { return m_Calls; }
  Q_INVOKABLE void startPolling() { record(QStringLiteral("start")); }
  Q_INVOKABLE void stopPollingAsync() { record(QStringLiteral("stop")); }
  Q_INVOKABLE void clear() {
    m_Calls.clear();
    emit callsChanged();
  }

signals:
  void callsChanged();
  void quitAppCompleted(QVariant error);

private:
  void record(const QString& call) {
    m_Calls << call;
    emit callsChanged();
  }

  QStringList m_Calls;
};

// What the settings store holds now, as the next run of the player would read it.
class store_reader_t : public QObject {
  Q_OBJECT

public:
  Q_INVOKABLE QVariant value(const QString& key) const { return QSettings().value(key); }
  Q_INVOKABLE void remove(const QString& key) const { QSettings().remove(key); }
};

} // namespace tp_settings_test
