#pragma once
// The player's one object of stream and interface settings: loaded from the settings store
// when created, written back only by save(), exposed to QML as properties, and read and
// written directly as plain fields by the player's code (direct writes emit nothing).

#include <QObject>

class QQmlEngine;
class QTranslator;

class StreamingPreferences : public QObject {
  Q_OBJECT

public:
  enum AudioConfig { AC_STEREO = 0, AC_51_SURROUND = 1, AC_71_SURROUND = 2 };
  Q_ENUM(AudioConfig)

  enum VideoCodecConfig {
    VCC_AUTO = 0,
    VCC_FORCE_H264 = 1,
    VCC_FORCE_HEVC = 2,
    VCC_FORCE_HEVC_HDR_DEPRECATED = 3,
    VCC_FORCE_AV1 = 4,
  };
  Q_ENUM(VideoCodecConfig)

  enum VideoDecoderSelection { VDS_AUTO = 0, VDS_FORCE_HARDWARE = 1, VDS_FORCE_SOFTWARE = 2 };
  Q_ENUM(VideoDecoderSelection)

  enum RendererSelection { RS_PROBE_ONLY = -1, RS_AUTO = 0, RS_VULKAN = 1, RS_METAL = 2, RS_AVSBDL = 3 };
  Q_ENUM(RendererSelection)

  enum WindowMode { WM_FULLSCREEN = 0, WM_FULLSCREEN_DESKTOP = 1, WM_WINDOWED = 2 };
  Q_ENUM(WindowMode)

  enum UIDisplayMode { UI_WINDOWED = 0, UI_MAXIMIZED = 1, UI_FULLSCREEN = 2 };
  Q_ENUM(UIDisplayMode)

  enum Language {
    LANG_AUTO = 0,
    LANG_EN, LANG_FR, LANG_ZH_CN, LANG_DE, LANG_NB_NO, LANG_RU, LANG_ES, LANG_JA, LANG_VI, LANG_TH,
    LANG_KO, LANG_HU, LANG_NL, LANG_SV, LANG_TR, LANG_UK, LANG_ZH_TW, LANG_PT, LANG_PT_BR, LANG_EL,
    LANG_IT, LANG_HI, LANG_PL, LANG_CS, LANG_HE, LANG_CKB, LANG_LT, LANG_ET, LANG_BG, LANG_EO,
    LANG_TA,
  };
  Q_ENUM(Language)

  enum CaptureSysKeysMode { CSK_OFF = 0, CSK_FULLSCREEN = 1, CSK_ALWAYS = 2 };
  Q_ENUM(CaptureSysKeysMode)

  // MEMBER properties: a write from QML stores the value and emits only when it changed.
  Q_PROPERTY(int width MEMBER width NOTIFY displayModeChanged)
  Q_PROPERTY(int height MEMBER height NOTIFY displayModeChanged)
  Q_PROPERTY(int fps MEMBER fps NOTIFY displayModeChanged)
  Q_PROPERTY(int bitrateKbps MEMBER bitrateKbps NOTIFY bitrateChanged)
  Q_PROPERTY(bool unlockBitrate MEMBER unlockBitrate NOTIFY unlockBitrateChanged)
  Q_PROPERTY(bool autoAdjustBitrate MEMBER autoAdjustBitrate NOTIFY autoAdjustBitrateChanged)
  Q_PROPERTY(bool enableVsync MEMBER enableVsync NOTIFY enableVsyncChanged)
  Q_PROPERTY(bool gameOptimizations MEMBER gameOptimizations NOTIFY gameOptimizationsChanged)
  Q_PROPERTY(bool playAudioOnHost MEMBER playAudioOnHost NOTIFY playAudioOnHostChanged)
  Q_PROPERTY(bool multiController MEMBER multiController NOTIFY multiControllerChanged)
  Q_PROPERTY(bool enableMdns MEMBER enableMdns NOTIFY enableMdnsChanged)
  Q_PROPERTY(bool quitAppAfter MEMBER quitAppAfter NOTIFY quitAppAfterChanged)
  Q_PROPERTY(bool absoluteMouseMode MEMBER absoluteMouseMode NOTIFY absoluteMouseModeChanged)
  Q_PROPERTY(bool absoluteTouchMode MEMBER absoluteTouchMode NOTIFY absoluteTouchModeChanged)
  Q_PROPERTY(bool framePacing MEMBER framePacing NOTIFY framePacingChanged)
  Q_PROPERTY(bool connectionWarnings MEMBER connectionWarnings NOTIFY connectionWarningsChanged)
  Q_PROPERTY(bool configurationWarnings MEMBER configurationWarnings NOTIFY configurationWarningsChanged)
  Q_PROPERTY(bool richPresence MEMBER richPresence NOTIFY richPresenceChanged)
  Q_PROPERTY(bool gamepadMouse MEMBER gamepadMouse NOTIFY gamepadMouseChanged)
  Q_PROPERTY(bool detectNetworkBlocking MEMBER detectNetworkBlocking NOTIFY detectNetworkBlockingChanged)
  Q_PROPERTY(bool showPerformanceOverlay MEMBER showPerformanceOverlay NOTIFY showPerformanceOverlayChanged)
  Q_PROPERTY(AudioConfig audioConfig MEMBER audioConfig NOTIFY audioConfigChanged)
  Q_PROPERTY(VideoCodecConfig videoCodecConfig MEMBER videoCodecConfig NOTIFY videoCodecConfigChanged)
  Q_PROPERTY(bool enableHdr MEMBER enableHdr NOTIFY enableHdrChanged)
  Q_PROPERTY(bool enableYUV444 MEMBER enableYUV444 NOTIFY enableYUV444Changed)
  Q_PROPERTY(VideoDecoderSelection videoDecoderSelection MEMBER videoDecoderSelection NOTIFY videoDecoderSelectionChanged)
  Q_PROPERTY(RendererSelection rendererSelection MEMBER rendererSelection NOTIFY rendererSelectionChanged)
  Q_PROPERTY(WindowMode windowMode MEMBER windowMode NOTIFY windowModeChanged)
  Q_PROPERTY(WindowMode recommendedFullScreenMode READ getRecommendedFullScreenMode CONSTANT)
  Q_PROPERTY(UIDisplayMode uiDisplayMode MEMBER uiDisplayMode NOTIFY uiDisplayModeChanged)
  Q_PROPERTY(bool swapMouseButtons MEMBER swapMouseButtons NOTIFY mouseButtonsChanged)
  Q_PROPERTY(bool muteOnFocusLoss MEMBER muteOnFocusLoss NOTIFY muteOnFocusLossChanged)
  Q_PROPERTY(bool backgroundGamepad MEMBER backgroundGamepad NOTIFY backgroundGamepadChanged)
  Q_PROPERTY(bool reverseScrollDirection MEMBER reverseScrollDirection NOTIFY reverseScrollDirectionChanged)
  Q_PROPERTY(bool swapFaceButtons MEMBER swapFaceButtons NOTIFY swapFaceButtonsChanged)
  Q_PROPERTY(bool keepAwake MEMBER keepAwake NOTIFY keepAwakeChanged)
  Q_PROPERTY(CaptureSysKeysMode captureSysKeysMode MEMBER captureSysKeysMode NOTIFY captureSysKeysModeChanged)
  Q_PROPERTY(Language language MEMBER language NOTIFY languageChanged)

public:
  // The process-wide instance, created (and loaded) on first use; a later call with an engine
  // binds the engine-less instance to it.
  static StreamingPreferences* get(QQmlEngine* qmlEngine = nullptr);

  explicit StreamingPreferences(QQmlEngine* qmlEngine = nullptr);

  // Loads every field from the settings store, then corrects settings of older versions.
  void reload();
  // kbit/s for a picture and frame rate.
  Q_INVOKABLE static int getDefaultBitrate(int width, int height, int fps, bool yuv444);
  // Writes every stored field under its key, and "defaultver" = 2.
  Q_INVOKABLE void save();
  // Installs the interface translation for `language`; always true.
  Q_INVOKABLE bool retranslate();

  QString getSuffixFromLanguage(Language lang) const;
  WindowMode getRecommendedFullScreenMode() const { return recommendedFullScreenMode; }

  int width = 0;
  int height = 0;
  int fps = 0;
  int bitrateKbps = 0;
  bool unlockBitrate = false;
  bool autoAdjustBitrate = false;
  bool enableVsync = false;
  bool gameOptimizations = false;
  bool playAudioOnHost = false;
  bool multiController = false;
  bool enableMdns = false;
  bool quitAppAfter = false;
  bool absoluteMouseMode = false;
  bool absoluteTouchMode = false;
  bool framePacing = false;
  bool connectionWarnings = false;
  bool configurationWarnings = false;
  bool richPresence = false;
  bool gamepadMouse = false;
  bool detectNetworkBlocking = false;
  bool showPerformanceOverlay = false;
  bool swapMouseButtons = false;
  bool muteOnFocusLoss = false;
  bool backgroundGamepad = false;
  bool reverseScrollDirection = false;
  bool swapFaceButtons = false;
  bool keepAwake = false;
  int packetSize = 0; // bytes; 0 lets the session choose
  AudioConfig audioConfig = AC_STEREO;
  VideoCodecConfig videoCodecConfig = VCC_AUTO;
  bool enableHdr = false;
  bool enableYUV444 = false;
  VideoDecoderSelection videoDecoderSelection = VDS_AUTO;
  WindowMode windowMode = WM_FULLSCREEN_DESKTOP;
  WindowMode recommendedFullScreenMode = WM_FULLSCREEN_DESKTOP;
  UIDisplayMode uiDisplayMode = UI_WINDOWED;
  Language language = LANG_AUTO;
  CaptureSysKeysMode captureSysKeysMode = CSK_OFF;
  RendererSelection rendererSelection = RS_AUTO;

signals:
  void displayModeChanged();
  void bitrateChanged();
  void unlockBitrateChanged();
  void autoAdjustBitrateChanged();
  void enableVsyncChanged();
  void gameOptimizationsChanged();
  void playAudioOnHostChanged();
  void multiControllerChanged();
  void unsupportedFpsChanged();
  void enableMdnsChanged();
  void quitAppAfterChanged();
  void absoluteMouseModeChanged();
  void absoluteTouchModeChanged();
  void audioConfigChanged();
  void videoCodecConfigChanged();
  void enableHdrChanged();
  void enableYUV444Changed();
  void videoDecoderSelectionChanged();
  void uiDisplayModeChanged();
  void windowModeChanged();
  void framePacingChanged();
  void connectionWarningsChanged();
  void configurationWarningsChanged();
  void richPresenceChanged();
  void gamepadMouseChanged();
  void detectNetworkBlockingChanged();
  void showPerformanceOverlayChanged();
  void mouseButtonsChanged();
  void muteOnFocusLossChanged();
  void backgroundGamepadChanged();
  void reverseScrollDirectionChanged();
  void swapFaceButtonsChanged();
  void captureSysKeysModeChanged();
  void keepAwakeChanged();
  void languageChanged();
  void rendererSelectionChanged();

private:
  QQmlEngine* m_QmlEngine = nullptr;
};
