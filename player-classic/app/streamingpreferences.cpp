#include "streamingpreferences.h"

#include "qualityplan.h"
#include "settingsfile.h"
#include "wmutils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLocale>
#include <QQmlEngine>
#include <QReadWriteLock>
#include <QSettings>
#include <QTranslator>


namespace {

// Keys of the settings store. "fullscreen" and "startwindowed" are older keys that are only
// read, to derive two defaults.
#define SER_WIDTH "width"
#define SER_HEIGHT "height"
#define SER_FPS "fps"
#define SER_BITRATE "bitrate"
#define SER_UNLOCK_BITRATE "unlockbitrate"
#define SER_AUTOADJUSTBITRATE "autoadjustbitrate"
#define SER_VSYNC "vsync"
#define SER_GAMEOPTS "gameopts"
#define SER_HOSTAUDIO "hostaudio"
#define SER_MULTICONT "multicontroller"
#define SER_MDNS "mdns"
#define SER_QUITAPPAFTER "quitAppAfter"
#define SER_ABSMOUSEMODE "mouseacceleration"
#define SER_ABSTOUCHMODE "abstouchmode"
#define SER_FRAMEPACING "framepacing"
#define SER_CONNWARNINGS "connwarnings"
#define SER_CONFWARNINGS "confwarnings"
#define SER_RICHPRESENCE "richpresence"
#define SER_GAMEPADMOUSE "gamepadmouse"
#define SER_DETECTNETBLOCKING "detectnetblocking"
#define SER_SHOWPERFOVERLAY "showperfoverlay"
#define SER_SWAPMOUSEBUTTONS "swapmousebuttons"
#define SER_MUTEONFOCUSLOSS "muteonfocusloss"
#define SER_BACKGROUNDGAMEPAD "backgroundgamepad"
#define SER_REVERSESCROLL "reversescroll"
#define SER_SWAPFACEBUTTONS "swapfacebuttons"
#define SER_KEEPAWAKE "keepawake"
#define SER_PACKETSIZE "packetsize"
#define SER_AUDIOCFG "audiocfg"
#define SER_VIDEOCFG "videocfg"
#define SER_HDR "hdr"
#define SER_YUV444 "yuv444"
#define SER_VIDEODEC "videodec"
#define SER_WINDOWMODE "windowmode"
#define SER_FULLSCREEN "fullscreen"
#define SER_UIDISPLAYMODE "uidisplaymode"
#define SER_STARTWINDOWED "startwindowed"
#define SER_LANGUAGE "language"
#define SER_CAPTURESYSKEYS "capturesyskeys"
#define SER_RENDERER "renderer"
#define SER_DEFAULTVER "defaultver"

constexpr int k_CurrentDefaultVersion = 2;

// The instance pointer's lock; get() runs without it once it is gone at process exit.
struct InstanceLock {
  QReadWriteLock lock;
  static inline bool alive = false;
  InstanceLock() { alive = true; }
  ~InstanceLock() { alive = false; }
};
InstanceLock s_InstanceLock;
StreamingPreferences* s_GlobalPrefs = nullptr;

QTranslator* s_Translator = nullptr;

template <typename Enum> Enum readEnum(const QSettings& settings, const char* key, Enum fallback)
{
  return static_cast<Enum>(settings.value(QLatin1String(key), static_cast<int>(fallback)).toInt());
}

bool readBool(const QSettings& settings, const char* key, bool fallback)
{
  return settings.value(QLatin1String(key), fallback).toBool();
}

int readInt(const QSettings& settings, const char* key, int fallback)
{
  return settings.value(QLatin1String(key), fallback).toInt();
}

} // namespace

StreamingPreferences* StreamingPreferences::get(QQmlEngine* qmlEngine)
{
  if (!InstanceLock::alive) {
    if (!s_GlobalPrefs) {
      s_GlobalPrefs = new StreamingPreferences(qmlEngine);
    }
    return s_GlobalPrefs;
  }

  {
    QReadLocker readLocker(&s_InstanceLock.lock);
    if (s_GlobalPrefs != nullptr && (qmlEngine == nullptr || s_GlobalPrefs->m_QmlEngine != nullptr)) {
      return s_GlobalPrefs;
    }
  }

  QWriteLocker writeLocker(&s_InstanceLock.lock);
  if (s_GlobalPrefs == nullptr) {
    s_GlobalPrefs = new StreamingPreferences(qmlEngine);
  } else if (s_GlobalPrefs->m_QmlEngine == nullptr) {
    s_GlobalPrefs->m_QmlEngine = qmlEngine;
  }
  return s_GlobalPrefs;
}

StreamingPreferences::StreamingPreferences(QQmlEngine* qmlEngine) : m_QmlEngine(qmlEngine)
{
  reload();
}

void StreamingPreferences::reload()
{
  QSettings settings;

  const int defaultVer = readInt(settings, SER_DEFAULTVER, 0);
  recommendedFullScreenMode = WM_FULLSCREEN_DESKTOP;

  width = readInt(settings, SER_WIDTH, 1920);
  height = readInt(settings, SER_HEIGHT, 1080);
  fps = readInt(settings, SER_FPS, 60);
  enableYUV444 = readBool(settings, SER_YUV444, false);
  bitrateKbps = readInt(settings, SER_BITRATE, getDefaultBitrate(width, height, fps, enableYUV444));
  unlockBitrate = readBool(settings, SER_UNLOCK_BITRATE, false);
  autoAdjustBitrate = readBool(settings, SER_AUTOADJUSTBITRATE, true);
  enableVsync = readBool(settings, SER_VSYNC, true);
  gameOptimizations = readBool(settings, SER_GAMEOPTS, true);
  playAudioOnHost = readBool(settings, SER_HOSTAUDIO, false);
  multiController = readBool(settings, SER_MULTICONT, true);
  enableMdns = readBool(settings, SER_MDNS, true);
  quitAppAfter = readBool(settings, SER_QUITAPPAFTER, false);
  absoluteMouseMode = readBool(settings, SER_ABSMOUSEMODE, false);
  absoluteTouchMode = readBool(settings, SER_ABSTOUCHMODE, true);
  framePacing = readBool(settings, SER_FRAMEPACING, false);
  connectionWarnings = readBool(settings, SER_CONNWARNINGS, true);
  configurationWarnings = readBool(settings, SER_CONFWARNINGS, true);
  richPresence = readBool(settings, SER_RICHPRESENCE, true);
  gamepadMouse = readBool(settings, SER_GAMEPADMOUSE, true);
  detectNetworkBlocking = readBool(settings, SER_DETECTNETBLOCKING, true);
  showPerformanceOverlay = readBool(settings, SER_SHOWPERFOVERLAY, false);
  swapMouseButtons = readBool(settings, SER_SWAPMOUSEBUTTONS, false);
  muteOnFocusLoss = readBool(settings, SER_MUTEONFOCUSLOSS, false);
  backgroundGamepad = readBool(settings, SER_BACKGROUNDGAMEPAD, false);
  reverseScrollDirection = readBool(settings, SER_REVERSESCROLL, false);
  swapFaceButtons = readBool(settings, SER_SWAPFACEBUTTONS, false);
  keepAwake = readBool(settings, SER_KEEPAWAKE, true);
  packetSize = readInt(settings, SER_PACKETSIZE, 0);
  audioConfig = readEnum(settings, SER_AUDIOCFG, AC_STEREO);
  videoCodecConfig = readEnum(settings, SER_VIDEOCFG, VCC_AUTO);
  enableHdr = readBool(settings, SER_HDR, false);
  videoDecoderSelection = readEnum(settings, SER_VIDEODEC, VDS_AUTO);
  const bool fullScreen = readBool(settings, SER_FULLSCREEN, true);
  windowMode = readEnum(settings, SER_WINDOWMODE, fullScreen ? recommendedFullScreenMode : WM_WINDOWED);
  const bool startWindowed = readBool(settings, SER_STARTWINDOWED, true);
  uiDisplayMode = readEnum(settings, SER_UIDISPLAYMODE, startWindowed ? UI_WINDOWED : UI_MAXIMIZED);
  language = readEnum(settings, SER_LANGUAGE, LANG_AUTO);
  captureSysKeysMode = readEnum(settings, SER_CAPTURESYSKEYS, CSK_OFF);
  rendererSelection = readEnum(settings, SER_RENDERER, RS_AUTO);

  // Exclusive full screen was the default of the first stored versions; those users get the
  // desktop kind, which switches faster and keeps other windows usable.
  if (windowMode == WM_FULLSCREEN && (defaultVer <= 0 || (defaultVer == 1 && WMUtils::isRunningWayland()))) {
    windowMode = WM_FULLSCREEN_DESKTOP;
  }

  // The old "HEVC with HDR" codec choice became two settings.
  if (videoCodecConfig == VCC_FORCE_HEVC_HDR_DEPRECATED) {
    videoCodecConfig = VCC_AUTO;
    enableHdr = true;
  }
}

void StreamingPreferences::save()
{
  SettingsFile::update([this](QSettings& settings) {
    settings.setValue(SER_WIDTH, width);
    settings.setValue(SER_HEIGHT, height);
    settings.setValue(SER_FPS, fps);
    settings.setValue(SER_BITRATE, bitrateKbps);
    settings.setValue(SER_UNLOCK_BITRATE, unlockBitrate);
    settings.setValue(SER_AUTOADJUSTBITRATE, autoAdjustBitrate);
    settings.setValue(SER_VSYNC, enableVsync);
    settings.setValue(SER_GAMEOPTS, gameOptimizations);
    settings.setValue(SER_HOSTAUDIO, playAudioOnHost);
    settings.setValue(SER_MULTICONT, multiController);
    settings.setValue(SER_MDNS, enableMdns);
    settings.setValue(SER_QUITAPPAFTER, quitAppAfter);
    settings.setValue(SER_ABSMOUSEMODE, absoluteMouseMode);
    settings.setValue(SER_ABSTOUCHMODE, absoluteTouchMode);
    settings.setValue(SER_FRAMEPACING, framePacing);
    settings.setValue(SER_CONNWARNINGS, connectionWarnings);
    settings.setValue(SER_CONFWARNINGS, configurationWarnings);
    settings.setValue(SER_RICHPRESENCE, richPresence);
    settings.setValue(SER_GAMEPADMOUSE, gamepadMouse);
    settings.setValue(SER_DETECTNETBLOCKING, detectNetworkBlocking);
    settings.setValue(SER_SHOWPERFOVERLAY, showPerformanceOverlay);
    settings.setValue(SER_SWAPMOUSEBUTTONS, swapMouseButtons);
    settings.setValue(SER_MUTEONFOCUSLOSS, muteOnFocusLoss);
    settings.setValue(SER_BACKGROUNDGAMEPAD, backgroundGamepad);
    settings.setValue(SER_REVERSESCROLL, reverseScrollDirection);
    settings.setValue(SER_SWAPFACEBUTTONS, swapFaceButtons);
    settings.setValue(SER_KEEPAWAKE, keepAwake);
    settings.setValue(SER_PACKETSIZE, packetSize);
    settings.setValue(SER_AUDIOCFG, static_cast<int>(audioConfig));
    settings.setValue(SER_VIDEOCFG, static_cast<int>(videoCodecConfig));
    settings.setValue(SER_HDR, enableHdr);
    settings.setValue(SER_YUV444, enableYUV444);
    settings.setValue(SER_VIDEODEC, static_cast<int>(videoDecoderSelection));
    settings.setValue(SER_WINDOWMODE, static_cast<int>(windowMode));
    settings.setValue(SER_UIDISPLAYMODE, static_cast<int>(uiDisplayMode));
    settings.setValue(SER_LANGUAGE, static_cast<int>(language));
    settings.setValue(SER_CAPTURESYSKEYS, static_cast<int>(captureSysKeysMode));
    settings.setValue(SER_RENDERER, static_cast<int>(rendererSelection));
    settings.setValue(SER_DEFAULTVER, k_CurrentDefaultVersion);
  });
}

int StreamingPreferences::getDefaultBitrate(int width, int height, int fps, bool yuv444)
{
  // The quality planner prices pictures with the same rule.
  return QualityPlan::defaultBitrateKbps(width, height, fps, yuv444);
}

bool StreamingPreferences::retranslate()
{
  if (s_Translator != nullptr) {
    QCoreApplication::removeTranslator(s_Translator);
    delete s_Translator;
    s_Translator = nullptr;
  }

  const QString suffix = getSuffixFromLanguage(language);
  auto* translator = new QTranslator();
  if (translator->load(QStringLiteral(":/languages/qml_") + suffix)) {
    qInfo() << "Successfully loaded translation for" << suffix;
    QCoreApplication::installTranslator(translator);
    s_Translator = translator;
  } else {
    qInfo() << "No translation available for" << suffix;
    delete translator;
  }

  if (m_QmlEngine != nullptr) {
    m_QmlEngine->retranslate();
  }
  return true;
}

QString StreamingPreferences::getSuffixFromLanguage(Language lang) const
{
  switch (lang) {
  case LANG_EN: return QStringLiteral("en");
  case LANG_FR: return QStringLiteral("fr");
  case LANG_ZH_CN: return QStringLiteral("zh_CN");
  case LANG_DE: return QStringLiteral("de");
  case LANG_NB_NO: return QStringLiteral("nb_NO");
  case LANG_RU: return QStringLiteral("ru");
  case LANG_ES: return QStringLiteral("es");
  case LANG_JA: return QStringLiteral("ja");
  case LANG_VI: return QStringLiteral("vi");
  case LANG_TH: return QStringLiteral("th");
  case LANG_KO: return QStringLiteral("ko");
  case LANG_HU: return QStringLiteral("hu");
  case LANG_NL: return QStringLiteral("nl");
  case LANG_SV: return QStringLiteral("sv");
  case LANG_TR: return QStringLiteral("tr");
  case LANG_UK: return QStringLiteral("uk");
  case LANG_ZH_TW: return QStringLiteral("zh_TW");
  case LANG_PT: return QStringLiteral("pt");
  case LANG_PT_BR: return QStringLiteral("pt_BR");
  case LANG_EL: return QStringLiteral("el");
  case LANG_IT: return QStringLiteral("it");
  case LANG_HI: return QStringLiteral("hi");
  case LANG_PL: return QStringLiteral("pl");
  case LANG_CS: return QStringLiteral("cs");
  case LANG_HE: return QStringLiteral("he");
  case LANG_CKB: return QStringLiteral("ckb");
  case LANG_LT: return QStringLiteral("lt");
  case LANG_ET: return QStringLiteral("et");
  case LANG_BG: return QStringLiteral("bg");
  case LANG_EO: return QStringLiteral("eo");
  case LANG_TA: return QStringLiteral("ta");
  case LANG_AUTO: break;
  }
  return QLocale::system().name();
}
