#pragma once
// Facts about this machine that shape the legacy interface pages: platform, architecture,
// desktop and browser, version, the video decoder's capabilities (probed once on a worker
// thread, reported later through change signals), unmapped gamepads and the displays'
// native resolutions, safe areas and refresh rates. A QML singleton.

#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>
#include <QThread>

struct SDL_Window;
class SystemProperties;

class SystemPropertyQueryThread : public QThread {
  Q_OBJECT

public:
  explicit SystemPropertyQueryThread(SystemProperties* parent);

private:
  void run() override;

  SystemProperties* m_Me;
};

class SystemProperties : public QObject {
  Q_OBJECT

  friend class SystemPropertyQueryThread;

public:
  SystemProperties();
  ~SystemProperties() override;

  Q_PROPERTY(bool isRunningWayland MEMBER isRunningWayland CONSTANT)
  Q_PROPERTY(bool isRunningXWayland MEMBER isRunningXWayland CONSTANT)
  Q_PROPERTY(bool isWow64 MEMBER isWow64 CONSTANT)
  Q_PROPERTY(QString friendlyNativeArchName MEMBER friendlyNativeArchName CONSTANT)
  Q_PROPERTY(bool hasDesktopEnvironment MEMBER hasDesktopEnvironment CONSTANT)
  Q_PROPERTY(bool hasBrowser MEMBER hasBrowser CONSTANT)
  Q_PROPERTY(bool hasDiscordIntegration MEMBER hasDiscordIntegration CONSTANT)
  Q_PROPERTY(QString versionString MEMBER versionString CONSTANT)
  Q_PROPERTY(bool usesMaterial3Theme MEMBER usesMaterial3Theme CONSTANT)
  Q_PROPERTY(bool isDarwin MEMBER isDarwin CONSTANT)
  Q_PROPERTY(bool hasHardwareAcceleration MEMBER hasHardwareAcceleration NOTIFY
                 hasHardwareAccelerationChanged)
  Q_PROPERTY(bool rendererAlwaysFullScreen MEMBER rendererAlwaysFullScreen NOTIFY
                 rendererAlwaysFullScreenChanged)
  Q_PROPERTY(QSize maximumResolution MEMBER maximumResolution NOTIFY maximumResolutionChanged)
  Q_PROPERTY(bool supportsHdr MEMBER supportsHdr NOTIFY supportsHdrChanged)
  Q_PROPERTY(QString unmappedGamepads MEMBER unmappedGamepads NOTIFY unmappedGamepadsChanged)

  Q_INVOKABLE void startAsyncLoad();
  Q_INVOKABLE void waitForAsyncLoad();
  Q_INVOKABLE void refreshDisplays();
  // By position in the lists, not by display index: empty or 0 past the end.
  Q_INVOKABLE QRect getNativeResolution(int displayIndex);
  Q_INVOKABLE QRect getSafeAreaResolution(int displayIndex);
  Q_INVOKABLE int getRefreshRate(int displayIndex);
  // The documentation wiki's page of that name, or an empty text while no wiki address is set.
  Q_INVOKABLE QString wikiPageUrl(const QString& page) const;
  // The community chat's invitation address, or an empty text while none is set.
  Q_INVOKABLE QString communityChatUrl() const;

signals:
  void unmappedGamepadsChanged();
  void hasHardwareAccelerationChanged();
  void rendererAlwaysFullScreenChanged();
  void maximumResolutionChanged();
  void supportsHdrChanged();

private slots:
  void updateDecoderProperties(bool hasHardwareAcceleration, bool rendererAlwaysFullScreen,
                               QSize maximumResolution, bool supportsHdr);

private:
  SystemPropertyQueryThread* m_QueryThread = nullptr;
  SDL_Window* m_TestWindow = nullptr;

  bool isRunningWayland;
  bool isRunningXWayland;
  bool isWow64;
  QString friendlyNativeArchName;
  bool hasDesktopEnvironment;
  bool hasBrowser;
  bool hasDiscordIntegration;
  QString versionString;
  bool usesMaterial3Theme;
  bool isDarwin;
  bool hasHardwareAcceleration;
  bool rendererAlwaysFullScreen;
  QSize maximumResolution;
  bool supportsHdr;
  QString unmappedGamepads;

  QList<QRect> monitorNativeResolutions;
  QList<QRect> monitorSafeAreaResolutions;
  QList<int> monitorRefreshRates;
};
