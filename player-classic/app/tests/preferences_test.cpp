// The settings store: every key's default, the INI round trip of portable mode, the migrations
// of older stored settings, the default bitrate rule and the QML-facing properties.

#include "streamingpreferences.h"
#include "support.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QQmlEngine>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using SP = StreamingPreferences;

// Each case points the store at a private INI file of its own, as portable mode
// does with the working folder.
class Preferences : public testing::Test {
protected:
  void SetUp() override
  {
    m_SavedFormat = QSettings::defaultFormat();
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(m_Dir.path()));
    QSettings().clear();
  }
  // A later case of the same process keeps the store format it had.
  void TearDown() override { QSettings::setDefaultFormat(m_SavedFormat); }
  tp_test::TempDir m_Dir;
  QSettings::Format m_SavedFormat = QSettings::NativeFormat;
};

TEST_F(Preferences, AnEmptyStoreGivesEveryDefault)
{
  SP p;
  EXPECT_EQ(p.width, 1920);
  EXPECT_EQ(p.height, 1080);
  EXPECT_EQ(p.fps, 60);
  EXPECT_EQ(p.bitrateKbps, 20000);
  EXPECT_FALSE(p.unlockBitrate);
  EXPECT_TRUE(p.autoAdjustBitrate);
  EXPECT_TRUE(p.enableVsync);
  EXPECT_TRUE(p.gameOptimizations);
  EXPECT_FALSE(p.playAudioOnHost);
  EXPECT_TRUE(p.multiController);
  EXPECT_TRUE(p.enableMdns);
  EXPECT_FALSE(p.quitAppAfter);
  EXPECT_FALSE(p.absoluteMouseMode);
  EXPECT_TRUE(p.absoluteTouchMode);
  EXPECT_FALSE(p.framePacing);
  EXPECT_TRUE(p.connectionWarnings);
  EXPECT_TRUE(p.configurationWarnings);
  EXPECT_TRUE(p.richPresence);
  EXPECT_TRUE(p.gamepadMouse);
  EXPECT_TRUE(p.detectNetworkBlocking);
  EXPECT_FALSE(p.showPerformanceOverlay);
  EXPECT_FALSE(p.swapMouseButtons);
  EXPECT_FALSE(p.muteOnFocusLoss);
  EXPECT_FALSE(p.backgroundGamepad);
  EXPECT_FALSE(p.reverseScrollDirection);
  EXPECT_FALSE(p.swapFaceButtons);
  EXPECT_TRUE(p.keepAwake);
  EXPECT_EQ(p.packetSize, 0);
  EXPECT_EQ(p.audioConfig, SP::AC_STEREO);
  EXPECT_EQ(p.videoCodecConfig, SP::VCC_AUTO);
  EXPECT_FALSE(p.enableHdr);
  EXPECT_FALSE(p.enableYUV444);
  EXPECT_EQ(p.videoDecoderSelection, SP::VDS_AUTO);
  EXPECT_EQ(p.windowMode, SP::WM_FULLSCREEN_DESKTOP);
  EXPECT_EQ(p.recommendedFullScreenMode, SP::WM_FULLSCREEN_DESKTOP);
  EXPECT_EQ(p.uiDisplayMode, SP::UI_WINDOWED);
  EXPECT_EQ(p.language, SP::LANG_AUTO);
  EXPECT_EQ(p.captureSysKeysMode, SP::CSK_OFF);
  EXPECT_EQ(p.rendererSelection, SP::RS_AUTO);
}

TEST_F(Preferences, SaveWritesEveryKeyAndReloadReadsThemBack)
{
  SP p;
  p.width = 2560;
  p.height = 1440;
  p.fps = 144;
  p.bitrateKbps = 51000;
  p.unlockBitrate = true;
  p.autoAdjustBitrate = false;
  p.enableVsync = false;
  p.quitAppAfter = true;
  p.absoluteMouseMode = true;
  p.swapFaceButtons = true;
  p.keepAwake = false;
  p.packetSize = 1392;
  p.audioConfig = SP::AC_71_SURROUND;
  p.videoCodecConfig = SP::VCC_FORCE_AV1;
  p.enableHdr = true;
  p.enableYUV444 = true;
  p.videoDecoderSelection = SP::VDS_FORCE_SOFTWARE;
  p.windowMode = SP::WM_FULLSCREEN;
  p.uiDisplayMode = SP::UI_FULLSCREEN;
  p.language = SP::LANG_PT_BR;
  p.captureSysKeysMode = SP::CSK_ALWAYS;
  p.rendererSelection = SP::RS_PROBE_ONLY;
  p.save();

  QSettings settings;
  settings.sync();
  const char* keys[] = {"width", "height", "fps", "bitrate", "unlockbitrate", "autoadjustbitrate", "vsync",
                        "gameopts", "hostaudio", "multicontroller", "mdns", "quitAppAfter", "mouseacceleration",
                        "abstouchmode", "framepacing", "connwarnings", "confwarnings", "richpresence",
                        "gamepadmouse", "detectnetblocking", "showperfoverlay", "swapmousebuttons",
                        "muteonfocusloss", "backgroundgamepad", "reversescroll", "swapfacebuttons", "keepawake",
                        "packetsize", "audiocfg", "videocfg", "hdr", "yuv444", "videodec", "windowmode",
                        "uidisplaymode", "language", "capturesyskeys", "renderer", "defaultver"};
  EXPECT_EQ(settings.allKeys().size(), static_cast<qsizetype>(std::size(keys)));
  for (const char* key : keys) {
    EXPECT_TRUE(settings.contains(key)) << key;
  }
  EXPECT_EQ(settings.value("defaultver").toInt(), 2);
  EXPECT_EQ(settings.value("audiocfg").toInt(), 2);
  EXPECT_EQ(settings.value("renderer").toInt(), -1);
  EXPECT_FALSE(settings.contains("fullscreen"));

  SP q;
  EXPECT_EQ(q.width, 2560);
  EXPECT_EQ(q.fps, 144);
  EXPECT_EQ(q.bitrateKbps, 51000);
  EXPECT_TRUE(q.unlockBitrate);
  EXPECT_FALSE(q.autoAdjustBitrate);
  EXPECT_FALSE(q.enableVsync);
  EXPECT_TRUE(q.quitAppAfter);
  EXPECT_TRUE(q.absoluteMouseMode);
  EXPECT_TRUE(q.swapFaceButtons);
  EXPECT_FALSE(q.keepAwake);
  EXPECT_EQ(q.packetSize, 1392);
  EXPECT_EQ(q.audioConfig, SP::AC_71_SURROUND);
  EXPECT_EQ(q.videoCodecConfig, SP::VCC_FORCE_AV1);
  EXPECT_TRUE(q.enableHdr && q.enableYUV444);
  EXPECT_EQ(q.videoDecoderSelection, SP::VDS_FORCE_SOFTWARE);
  EXPECT_EQ(q.windowMode, SP::WM_FULLSCREEN); // saved with the current version: no migration
  EXPECT_EQ(q.uiDisplayMode, SP::UI_FULLSCREEN);
  EXPECT_EQ(q.language, SP::LANG_PT_BR);
  EXPECT_EQ(q.captureSysKeysMode, SP::CSK_ALWAYS);
  EXPECT_EQ(q.rendererSelection, SP::RS_PROBE_ONLY);
}

// A link at the store's name, as a user's own link to a file kept elsewhere or one planted by
// another process: a save leaves the file it names as it was, bytes and rights, and puts an
// owner-only file of the player's own at the name, with every setting the link showed.
TEST_F(Preferences, ASaveNeverWritesThroughALinkAtTheStoresName)
{
  const std::string file = QSettings().fileName().toStdString();
  const std::string target = m_Dir.file("elsewhere.ini");
  const std::string kept = "[General]\nlatestsupportedversion=7.1.431\nwidth=3840\n";
  tp_test::writeFile(target, kept);
  std::filesystem::permissions(target, std::filesystem::perms(0644), std::filesystem::perm_options::replace);
  std::filesystem::remove(file);
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::filesystem::create_symlink(target, file);

  SP p;
  EXPECT_EQ(p.width, 3840);
  p.width = 1280;
  p.save();
  EXPECT_EQ(tp_test::readFile(target), kept);
  EXPECT_EQ(tp_test::fileMode(target), 0644);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
  EXPECT_EQ(tp_test::fileMode(file), 0600);
  EXPECT_EQ(QSettings().value("latestsupportedversion").toString(), "7.1.431");
  EXPECT_EQ(SP().width, 1280);
}

TEST_F(Preferences, OlderStoresAreMigratedWhenRead)
{
  QSettings settings;
  settings.setValue("windowmode", 0);
  settings.sync();
  EXPECT_EQ(SP().windowMode, SP::WM_FULLSCREEN_DESKTOP); // no "defaultver"
  settings.setValue("defaultver", 1);
  settings.sync();
  EXPECT_EQ(SP().windowMode, SP::WM_FULLSCREEN); // only Wayland migrates version 1
  settings.setValue("defaultver", 2);
  settings.sync();
  EXPECT_EQ(SP().windowMode, SP::WM_FULLSCREEN);

  settings.setValue("videocfg", 3);
  settings.setValue("hdr", false);
  settings.sync();
  SP p;
  EXPECT_EQ(p.videoCodecConfig, SP::VCC_AUTO);
  EXPECT_TRUE(p.enableHdr);
  // The corrections are not written back until save.
  EXPECT_EQ(QSettings().value("videocfg").toInt(), 3);
}

TEST_F(Preferences, OldKeysDeriveTheirDefaultsAndOddValuesReadAsZero)
{
  QSettings settings;
  settings.setValue("fullscreen", false);
  settings.setValue("startwindowed", false);
  settings.setValue("fps", "fast");
  settings.setValue("width", 1280);
  settings.setValue("height", 720);
  settings.sync();
  SP p;
  EXPECT_EQ(p.windowMode, SP::WM_WINDOWED);
  EXPECT_EQ(p.uiDisplayMode, SP::UI_MAXIMIZED);
  EXPECT_EQ(p.fps, 0);
  EXPECT_EQ(p.bitrateKbps, 0); // the default bitrate of a picture at 0 frames per second
}

TEST(PreferencesBitrate, DefaultBitrateTable)
{
  struct Case {
    int width, height, fps;
    bool yuv444;
    int kbps;
  };
  const Case cases[] = {
      {1920, 1080, 60, false, 20000}, {1920, 1080, 60, true, 40000},  {1280, 720, 30, false, 5000},
      {640, 360, 60, false, 2000},    {1920, 1080, 90, false, 24000}, {2560, 1440, 144, false, 62000},
      {3840, 2160, 120, false, 113000}, {7680, 4320, 60, false, 80000}, {1920, 1080, 0, false, 0},
      {320, 240, 30, false, 1000},    {3841, 2160, 30, false, 40000}, {854, 480, 60, false, 4000},
      // Between two rows the rate is interpolated: 1600x900 lies between 720p and 1080p.
      {1600, 900, 30, false, 7000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SP::getDefaultBitrate(c.width, c.height, c.fps, c.yuv444), c.kbps)
        << c.width << "x" << c.height << "@" << c.fps << (c.yuv444 ? " 4:4:4" : "");
  }
}

TEST_F(Preferences, PropertyWritesSignalOnlyChanges)
{
  SP p;
  QSignalSpy display(&p, &SP::displayModeChanged);
  QSignalSpy hdr(&p, &SP::enableHdrChanged);
  QSignalSpy codec(&p, &SP::videoCodecConfigChanged);
  EXPECT_TRUE(p.setProperty("width", 1920)); // unchanged
  EXPECT_EQ(display.count(), 0);
  EXPECT_TRUE(p.setProperty("width", 1280));
  EXPECT_TRUE(p.setProperty("height", 720));
  EXPECT_EQ(display.count(), 2);
  EXPECT_EQ(p.width, 1280);
  EXPECT_TRUE(p.setProperty("enableHdr", true));
  EXPECT_TRUE(p.setProperty("enableHdr", true));
  EXPECT_EQ(hdr.count(), 1);
  EXPECT_TRUE(p.setProperty("videoCodecConfig", QVariant::fromValue(SP::VCC_FORCE_HEVC)));
  EXPECT_EQ(codec.count(), 1);
  EXPECT_EQ(p.videoCodecConfig, SP::VCC_FORCE_HEVC);
  // Direct field writes by the player's code emit nothing.
  p.enableHdr = false;
  EXPECT_EQ(hdr.count(), 1);
  // The recommended mode is read-only.
  EXPECT_FALSE(p.setProperty("recommendedFullScreenMode", 0));
}

TEST(PreferencesMeta, SignalsPropertiesAndInvokablesInTheirOrder)
{
  const QMetaObject& meta = SP::staticMetaObject;
  QStringList methods;
  for (int i = meta.methodOffset(); i < meta.methodCount(); i++) {
    methods << QString::fromLatin1(meta.method(i).name());
  }
  const QStringList expectedMethods = {
      "displayModeChanged", "bitrateChanged", "unlockBitrateChanged", "autoAdjustBitrateChanged",
      "enableVsyncChanged", "gameOptimizationsChanged", "playAudioOnHostChanged", "multiControllerChanged",
      "unsupportedFpsChanged", "enableMdnsChanged", "quitAppAfterChanged", "absoluteMouseModeChanged",
      "absoluteTouchModeChanged", "audioConfigChanged", "videoCodecConfigChanged", "enableHdrChanged",
      "enableYUV444Changed", "videoDecoderSelectionChanged", "uiDisplayModeChanged", "windowModeChanged",
      "framePacingChanged", "connectionWarningsChanged", "configurationWarningsChanged", "richPresenceChanged",
      "gamepadMouseChanged", "detectNetworkBlockingChanged", "showPerformanceOverlayChanged",
      "mouseButtonsChanged", "muteOnFocusLossChanged", "backgroundGamepadChanged",
      "reverseScrollDirectionChanged", "swapFaceButtonsChanged", "captureSysKeysModeChanged", "keepAwakeChanged",
      "languageChanged", "rendererSelectionChanged", "getDefaultBitrate", "save", "retranslate"};
  EXPECT_EQ(methods, expectedMethods);

  QStringList properties;
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); i++) {
    properties << QString::fromLatin1(meta.property(i).name());
  }
  const QStringList expectedProperties = {
      "width", "height", "fps", "bitrateKbps", "unlockBitrate", "autoAdjustBitrate", "enableVsync",
      "gameOptimizations", "playAudioOnHost", "multiController", "enableMdns", "quitAppAfter", "absoluteMouseMode",
      "absoluteTouchMode", "framePacing", "connectionWarnings", "configurationWarnings", "richPresence",
      "gamepadMouse", "detectNetworkBlocking", "showPerformanceOverlay", "audioConfig", "videoCodecConfig",
      "enableHdr", "enableYUV444", "videoDecoderSelection", "rendererSelection", "windowMode",
      "recommendedFullScreenMode", "uiDisplayMode", "swapMouseButtons", "muteOnFocusLoss", "backgroundGamepad",
      "reverseScrollDirection", "swapFaceButtons", "keepAwake", "captureSysKeysMode", "language"};
  EXPECT_EQ(properties, expectedProperties);
  EXPECT_EQ(meta.enumerator(meta.indexOfEnumerator("Language")).keyCount(), 32);
}

TEST_F(Preferences, LanguageSuffixes)
{
  SP p;
  EXPECT_EQ(p.getSuffixFromLanguage(SP::LANG_EN), "en");
  EXPECT_EQ(p.getSuffixFromLanguage(SP::LANG_ZH_CN), "zh_CN");
  EXPECT_EQ(p.getSuffixFromLanguage(SP::LANG_NB_NO), "nb_NO");
  EXPECT_EQ(p.getSuffixFromLanguage(SP::LANG_CKB), "ckb");
  EXPECT_EQ(p.getSuffixFromLanguage(SP::LANG_TA), "ta");
  EXPECT_EQ(p.getSuffixFromLanguage(SP::LANG_AUTO), QLocale::system().name());
  EXPECT_TRUE(p.retranslate()); // no catalogue ships: the interface stays untranslated
}

TEST_F(Preferences, GetBindsTheEnginelessInstanceToTheFirstEngine)
{
  SP* first = SP::get();
  QQmlEngine engine;
  EXPECT_EQ(SP::get(&engine), first);
  QQmlEngine other;
  EXPECT_EQ(SP::get(&other), first);
  EXPECT_EQ(SP::get(), first);
}

} // namespace
