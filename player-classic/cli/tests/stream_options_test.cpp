// The stream action's options against a preferences object loaded from a hand-written portable
// store: what each option writes and that nothing else changes, the store's bytes as they were
// after every parse, and the warnings, errors and help with which a parse goes on or ends.

#include "streamcommandlineparser.h"
#include "streamingpreferences.h"
#include "support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaProperty>
#include <QSettings>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using SP = StreamingPreferences;

// A comment and an order of keys of its own: a rewrite by the settings library would lose both.
const std::string k_Store = "; kept as written\n"
                            "[General]\n"
                            "width=2560\n"
                            "height=1440\n"
                            "fps=30\n"
                            "bitrate=12345\n"
                            "vsync=true\n"
                            "yuv444=false\n"
                            "hdr=false\n"
                            "abstouchmode=true\n"
                            "packetsize=1392\n";

const char* const k_FpsWarning = "Warning: FPS is out of the supported range (10 - 480 FPS). Performance may suffer!\n";
const char* const k_BitrateWarning =
    "Warning: Bitrate is out of the supported range (500 - 500000 Kbps). Performance may suffer!\n";

QStringList commandLine(const QStringList& args)
{
  return QStringList{QStringLiteral("farrowick")} + args;
}

// Points one of the process's standard streams at a file for as long as it lives.
class Redirect {
public:
  Redirect(int fd, const std::string& path) : m_Fd(fd)
  {
    std::fflush(nullptr);
    m_Saved = dup(fd);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, fd);
    close(file);
  }
  ~Redirect()
  {
    std::fflush(nullptr);
    dup2(m_Saved, m_Fd);
    close(m_Saved);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

private:
  int m_Fd;
  int m_Saved = -1;
};

// Every property of the preferences, and the packet size, which has none, as numbers.
std::vector<std::pair<std::string, int>> snapshot(const SP& prefs)
{
  std::vector<std::pair<std::string, int>> fields;
  const QMetaObject& meta = SP::staticMetaObject;
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
    const QMetaProperty property = meta.property(i);
    fields.emplace_back(property.name(), property.read(&prefs).toInt());
  }
  fields.emplace_back("packetSize", prefs.packetSize);
  return fields;
}

class StreamOptions : public testing::Test {
protected:
  struct Parsed {
    QString host;
    QString app;
    std::string err;
    std::vector<std::pair<std::string, int>> before;
    std::vector<std::pair<std::string, int>> after;
  };
  struct Ended {
    std::string out;
    std::string err;
  };

  void SetUp() override
  {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(m_Dir.path()));
    const QString file = QSettings().fileName();
    QDir().mkpath(QFileInfo(file).path());
    m_StoreFile = file.toStdString();
    store("");
  }

  // The hand-written store, with lines of a case's own after it.
  void store(const std::string& extra)
  {
    m_StoreText = k_Store + extra;
    tp_test::writeFile(m_StoreFile, m_StoreText);
  }

  // Loads the preferences from the store, lets `prepare` change them as a caller might, parses,
  // and checks that the store's bytes are unchanged once the object is gone.
  template <typename Prepare> Parsed parse(const QStringList& args, Prepare prepare)
  {
    Parsed parsed;
    {
      SP prefs;
      prepare(prefs);
      parsed.before = snapshot(prefs);
      StreamCommandLineParser parser;
      {
        const Redirect err(2, m_Dir.file("stderr"));
        parser.parse(commandLine(args), &prefs);
      }
      parsed.after = snapshot(prefs);
      parsed.host = parser.getHost();
      parsed.app = parser.getAppName();
      parsed.err = tp_test::readFile(m_Dir.file("stderr"));
    }
    EXPECT_EQ(tp_test::readFile(m_StoreFile), m_StoreText) << "the store was rewritten";
    return parsed;
  }
  Parsed parse(const QStringList& args)
  {
    return parse(args, [](SP&) {});
  }

  // Parses in a forked child that must end with `status`; what it wrote, and the store's bytes
  // checked as they were.
  Ended parseUntilExit(const QStringList& args, int status)
  {
    const std::string out = m_Dir.file("child.out");
    const std::string err = m_Dir.file("child.err");
    EXPECT_EXIT(
        {
          const Redirect toOut(1, out);
          const Redirect toErr(2, err);
          SP prefs;
          StreamCommandLineParser().parse(commandLine(args), &prefs);
        },
        testing::ExitedWithCode(status), "");
    EXPECT_EQ(tp_test::readFile(m_StoreFile), m_StoreText) << "the store was rewritten";
    return {tp_test::readFile(out), tp_test::readFile(err)};
  }

  // The stream help as the toolkit lays it out for this program's name.
  static std::string helpText()
  {
    std::string text = tp_test::readFile(TP_STREAM_HELP_FILE);
    const std::string placeholder = "PROGRAM";
    text.replace(text.find(placeholder), placeholder.size(), QCoreApplication::arguments().constFirst().toStdString());
    return text;
  }

  tp_test::TempDir m_Dir;
  std::string m_StoreFile;
  std::string m_StoreText;
};

// The fields that a case expects changed; every other field must keep its loaded value.
void expectFields(const std::vector<std::pair<std::string, int>>& before,
                  const std::vector<std::pair<std::string, int>>& after,
                  const std::vector<std::pair<std::string, int>>& changed)
{
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < after.size(); ++i) {
    const std::string& name = after[i].first;
    int expected = before[i].second;
    for (const auto& [field, value] : changed) {
      if (field == name) {
        expected = value;
      }
    }
    EXPECT_EQ(after[i].second, expected) << name;
  }
  for (const auto& [field, value] : changed) {
    bool known = false;
    for (const auto& entry : after) {
      known = known || entry.first == field;
    }
    EXPECT_TRUE(known) << "no field " << field;
  }
}

struct SuccessCase {
  const char* what;
  QStringList args;
  std::string extraStore;
  std::vector<std::pair<std::string, int>> changed;
  std::string warnings;
  QString app = QStringLiteral("a");
};

// Stored: 2560 by 1440 at 30 frames per second, 12345 Kbps, V-Sync on, YUV 4:4:4 and HDR off,
// touch in absolute mode, packets of 1392 bytes. Default bitrates at 30 frames per second:
// 1280x720 5000, 1280x800 5000, 1920x1080 10000, 2560x1440 20000, 3840x2160 40000.
const std::vector<SuccessCase> k_SuccessCases = {
    {"host and app only", {"stream", "h", "a"}, "", {}, ""},
    {"further positional arguments ignored", {"stream", "h", "a", "b"}, "", {}, ""},
    {"options between the positional arguments",
     {"stream", "--hdr", "h", "--no-vsync", "a"},
     "",
     {{"enableHdr", 1}, {"enableVsync", 0}},
     ""},
    {"the last preset wins",
     {"stream", "h", "a", "--720", "--1080"},
     "",
     {{"width", 1920}, {"height", 1080}, {"bitrateKbps", 10000}},
     ""},
    {"a preset after a custom size wins, the custom value unread",
     {"stream", "h", "a", "--resolution", "1x", "--4K"},
     "",
     {{"width", 3840}, {"height", 2160}, {"bitrateKbps", 40000}},
     ""},
    {"a custom size after a preset wins",
     {"stream", "h", "a", "--1440", "--resolution", "1280x720"},
     "",
     {{"width", 1280}, {"height", 720}, {"bitrateKbps", 5000}},
     ""},
    {"custom size with a capital X",
     {"stream", "h", "a", "--resolution", "1280X800"},
     "",
     {{"width", 1280}, {"height", 800}, {"bitrateKbps", 5000}},
     ""},
    {"a low frame rate warns and gets its default bitrate",
     {"stream", "h", "a", "--fps", "5"},
     "",
     {{"fps", 5}, {"bitrateKbps", 3000}},
     k_FpsWarning},
    {"frame rate and bitrate out of range warn, in that order",
     {"stream", "h", "a", "--fps", "481", "--bitrate", "500001"},
     "",
     {{"fps", 481}, {"bitrateKbps", 500001}},
     std::string(k_FpsWarning) + k_BitrateWarning},
    {"the range limits themselves do not warn",
     {"stream", "h", "a", "--fps", "10", "--bitrate", "500"},
     "",
     {{"fps", 10}, {"bitrateKbps", 500}},
     ""},
    {"the upper range limits do not warn",
     {"stream", "h", "a", "--fps", "480", "--bitrate", "500000"},
     "",
     {{"fps", 480}, {"bitrateKbps", 500000}},
     ""},
    {"a given bitrate stays",
     {"stream", "h", "a", "--fps", "120", "--bitrate", "80000"},
     "",
     {{"fps", 120}, {"bitrateKbps", 80000}},
     ""},
    {"a low bitrate warns", {"stream", "h", "a", "--bitrate", "100"}, "", {{"bitrateKbps", 100}}, k_BitrateWarning},
    {"the default bitrate uses the stored YUV 4:4:4 choice",
     {"stream", "h", "a", "--1080", "--yuv444"},
     "",
     {{"width", 1920}, {"height", 1080}, {"bitrateKbps", 10000}, {"enableYUV444", 1}},
     ""},
    {"the default bitrate uses the stored YUV 4:4:4 choice, not the one being given",
     {"stream", "h", "a", "--1080", "--no-yuv444"},
     "yuv444=true\n",
     {{"width", 1920}, {"height", 1080}, {"bitrateKbps", 20000}, {"enableYUV444", 0}},
     ""},
    {"a packet size of 1024", {"stream", "h", "a", "--packet-size", "1024"}, "", {{"packetSize", 1024}}, ""},
    {"display mode in any case", {"stream", "h", "a", "--display-mode", "Windowed"}, "", {{"windowMode", 2}}, ""},
    {"the later of vsync and no-vsync decides",
     {"stream", "h", "a", "--vsync", "--no-vsync"},
     "",
     {{"enableVsync", 0}},
     ""},
    {"vsync after no-vsync", {"stream", "h", "a", "--no-vsync", "--vsync"}, "vsync=false\n", {{"enableVsync", 1}}, ""},
    {"trackpad mode is relative touch",
     {"stream", "h", "a", "--touchscreen-trackpad"},
     "",
     {{"absoluteTouchMode", 0}},
     ""},
    {"no trackpad mode is absolute touch",
     {"stream", "h", "a", "--no-touchscreen-trackpad"},
     "abstouchmode=false\n",
     {{"absoluteTouchMode", 1}},
     ""},
    {"a single dash reads as two",
     {"stream", "h", "a", "-fps", "60", "-hdr"},
     "",
     {{"fps", 60}, {"bitrateKbps", 40000}, {"enableHdr", 1}},
     ""},
    {"a repeated value gives the last",
     {"stream", "h", "a", "--fps", "60", "--fps", "24"},
     "",
     {{"fps", 24}, {"bitrateKbps", 16000}},
     ""},
    {"an app name with spaces", {"stream", "h", "Big Desktop"}, "", {}, "", QStringLiteral("Big Desktop")},
};

TEST_F(StreamOptions, EachCaseWritesItsFieldsAndNothingElse)
{
  for (const SuccessCase& c : k_SuccessCases) {
    SCOPED_TRACE(c.what);
    store(c.extraStore);
    const Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.host.toStdString(), "h");
    EXPECT_EQ(parsed.app, c.app);
    EXPECT_EQ(parsed.err, c.warnings);
    expectFields(parsed.before, parsed.after, c.changed);
  }
}

struct OnOff {
  const char* option;
  const char* property;
  bool inverted;
};

const std::vector<OnOff> k_OnOffOptions = {
    {"vsync", "enableVsync", false},
    {"multi-controller", "multiController", false},
    {"quit-after", "quitAppAfter", false},
    {"absolute-mouse", "absoluteMouseMode", false},
    {"mouse-buttons-swap", "swapMouseButtons", false},
    {"touchscreen-trackpad", "absoluteTouchMode", true},
    {"game-optimization", "gameOptimizations", false},
    {"audio-on-host", "playAudioOnHost", false},
    {"frame-pacing", "framePacing", false},
    {"mute-on-focus-loss", "muteOnFocusLoss", false},
    {"background-gamepad", "backgroundGamepad", false},
    {"reverse-scroll-direction", "reverseScrollDirection", false},
    {"swap-gamepad-buttons", "swapFaceButtons", false},
    {"keep-awake", "keepAwake", false},
    {"performance-overlay", "showPerformanceOverlay", false},
    {"hdr", "enableHdr", false},
    {"yuv444", "enableYUV444", false},
};

TEST_F(StreamOptions, EachOnOffOptionAndItsNoFormSetItsOwnFieldFromEitherStart)
{
  for (const OnOff& o : k_OnOffOptions) {
    for (const bool start : {false, true}) {
      const QString option = QString::fromLatin1(o.option);
      const std::vector<std::pair<QStringList, int>> forms = {
          {{"--" + option}, !o.inverted},
          {{"--no-" + option}, o.inverted},
          {{}, start},
      };
      for (const auto& [form, expected] : forms) {
        SCOPED_TRACE(std::string(o.option) + " from " + (start ? "on" : "off") + " with [" +
                     form.join(' ').toStdString() + "]");
        const Parsed parsed =
            parse(QStringList{"stream", "h", "a"} + form, [&](SP& prefs) { prefs.setProperty(o.property, start); });
        expectFields(parsed.before, parsed.after, {{o.property, expected}});
      }
    }
  }
}

struct Choice {
  const char* option;
  const char* property;
  const char* word;
  int value;
};

const std::vector<Choice> k_Choices = {
    {"display-mode", "windowMode", "fullscreen", SP::WM_FULLSCREEN},
    {"display-mode", "windowMode", "borderless", SP::WM_FULLSCREEN_DESKTOP},
    {"display-mode", "windowMode", "windowed", SP::WM_WINDOWED},
    {"audio-config", "audioConfig", "stereo", SP::AC_STEREO},
    {"audio-config", "audioConfig", "5.1-surround", SP::AC_51_SURROUND},
    {"audio-config", "audioConfig", "7.1-surround", SP::AC_71_SURROUND},
    {"video-codec", "videoCodecConfig", "auto", SP::VCC_AUTO},
    {"video-codec", "videoCodecConfig", "H.264", SP::VCC_FORCE_H264},
    {"video-codec", "videoCodecConfig", "HEVC", SP::VCC_FORCE_HEVC},
    {"video-codec", "videoCodecConfig", "AV1", SP::VCC_FORCE_AV1},
    {"video-decoder", "videoDecoderSelection", "auto", SP::VDS_AUTO},
    {"video-decoder", "videoDecoderSelection", "hardware", SP::VDS_FORCE_HARDWARE},
    {"video-decoder", "videoDecoderSelection", "software", SP::VDS_FORCE_SOFTWARE},
    {"capture-system-keys", "captureSysKeysMode", "never", SP::CSK_OFF},
    {"capture-system-keys", "captureSysKeysMode", "fullscreen", SP::CSK_FULLSCREEN},
    {"capture-system-keys", "captureSysKeysMode", "always", SP::CSK_ALWAYS},
};

TEST_F(StreamOptions, EachChoiceWordInAnyCaseWritesItsValue)
{
  for (const Choice& c : k_Choices) {
    const QString word = QString::fromLatin1(c.word);
    for (const QString& typed : {word, word.toUpper(), word.toLower()}) {
      SCOPED_TRACE(std::string(c.option) + " " + typed.toStdString());
      // Start from another value, so that the write shows.
      const int other = c.value == 0 ? 1 : 0;
      const Parsed parsed = parse({"stream", "h", "a", "--" + QString::fromLatin1(c.option), typed},
                                  [&](SP& prefs) { prefs.setProperty(c.property, other); });
      expectFields(parsed.before, parsed.after, {{c.property, c.value}});
    }
  }
}

struct FailureCase {
  QStringList args;
  std::string message;
  std::string warnings;
};

const std::vector<FailureCase> k_FailureCases = {
    {{"stream"}, "Host not provided", ""},
    {{"stream", "h"}, "App not provided", ""},
    {{"stream", "h", "--fps", "5"}, "App not provided", k_FpsWarning},
    {{"stream", "h", "a", "--resolution", "1280x"}, "Invalid resolution format: 1280x", ""},
    {{"stream", "h", "a", "--resolution", "1280 x 720"}, "Invalid resolution format: 1280 x 720", ""},
    {{"stream", "h", "a", "--resolution", "-1280x720"}, "Invalid resolution format: -1280x720", ""},
    // No stream has a side of 0, typed so or too large for 32 bits.
    {{"stream", "h", "a", "--resolution", "0x0"}, "Invalid resolution format: 0x0", ""},
    {{"stream", "h", "a", "--resolution", "1920x0"}, "Invalid resolution format: 1920x0", ""},
    {{"stream", "h", "a", "--resolution", "0x1080"}, "Invalid resolution format: 0x1080", ""},
    {{"stream", "h", "a", "--resolution", "99999999999x1080"}, "Invalid resolution format: 99999999999x1080", ""},
    {{"stream", "h", "a", "--packet-size", "1023"}, "Packet size must be greater than 1024 bytes", ""},
    {{"stream", "h", "a", "--packet-size", "big"}, "Invalid packet-size value: big", ""},
    {{"stream", "h", "a", "--bitrate", "99999999999"}, "Invalid bitrate value: 99999999999", ""},
    {{"stream", "h", "a", "--fps", "sixty"}, "Invalid fps value: sixty", ""},
    {{"stream", "--fps", "x", "--help"}, "Invalid fps value: x", ""},
    {{"stream", "h", "a", "--video-codec", "vp9"}, "Invalid video-codec choice: vp9", ""},
    {{"stream", "h", "a", "--display-mode", "full"}, "Invalid display-mode choice: full", ""},
    {{"stream", "h", "a", "--audio-config", "5.1"}, "Invalid audio-config choice: 5.1", ""},
    {{"stream", "h", "a", "--video-decoder", ""}, "Invalid video-decoder choice: ", ""},
    {{"stream", "h", "a", "--capture-system-keys", "sometimes"}, "Invalid capture-system-keys choice: sometimes", ""},
    // Option names keep their case; the toolkit refuses what it does not know before help.
    {{"stream", "h", "a", "--4k"}, "Unknown option '4k'.", ""},
    {{"stream", "h", "a", "--no-fps"}, "Unknown option 'no-fps'.", ""},
    {{"stream", "--help", "--bogus"}, "Unknown option 'bogus'.", ""},
    {{"stream", "h", "a", "--fps"}, "Missing value after '--fps'.", ""},
};

TEST_F(StreamOptions, EachErrorEndsWithItsMessageAndTheStreamHelpOnStandardError)
{
  const std::string help = helpText();
  for (const FailureCase& c : k_FailureCases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Ended ended = parseUntilExit(c.args, 1);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, c.warnings + c.message + "\n\n" + help);
  }
}

TEST_F(StreamOptions, HelpAndVersionEndWithExitZeroBeforeTheHostIsLookedFor)
{
  const std::string help = helpText();
  for (const QStringList& args : {QStringList{"stream", "--help"}, QStringList{"stream", "h", "a", "-help"},
                                  QStringList{"stream", "-h", "--version"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const Ended ended = parseUntilExit(args, 0);
    EXPECT_EQ(ended.out, help);
    EXPECT_EQ(ended.err, "");
  }
  const Ended version = parseUntilExit({"stream", "--version"}, 0);
  EXPECT_EQ(version.out, "Tallowfen Player 6.2.0\n");
  EXPECT_EQ(version.err, "");
}

} // namespace
