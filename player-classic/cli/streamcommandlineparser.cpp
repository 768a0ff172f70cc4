#include "streamcommandlineparser.h"

#include "commandlineparser.h"
#include "streamingpreferences.h"

#include <QRegularExpression>
#include <QSize>

namespace {

using SP = StreamingPreferences;

struct ResolutionPreset {
  const char* name;
  const char* description;
  int width;
  int height;
};

constexpr ResolutionPreset k_Presets[] = {
    {"720", "1280x720 resolution", 1280, 720},
    {"1080", "1920x1080 resolution", 1920, 1080},
    {"1440", "2560x1440 resolution", 2560, 1440},
    {"4K", "3840x2160 resolution", 3840, 2160},
};

struct OnOffSetting {
  const char* name;
  const char* description;
  bool SP::*field;
  // The option names the opposite of the field.
  bool inverted;
};

// The on/off options between "audio-config" and "capture-system-keys", in the order of the
// help and of their reading.
constexpr OnOffSetting k_OnOffSettings[] = {
    {"multi-controller", "multiple controller support", &SP::multiController, false},
    {"quit-after", "quit app after session", &SP::quitAppAfter, false},
    {"absolute-mouse", "remote desktop optimized mouse control", &SP::absoluteMouseMode, false},
    {"mouse-buttons-swap", "left and right mouse buttons swap", &SP::swapMouseButtons, false},
    {"touchscreen-trackpad", "touchscreen in trackpad mode", &SP::absoluteTouchMode, true},
    {"game-optimization", "game optimizations", &SP::gameOptimizations, false},
    {"audio-on-host", "audio on host PC", &SP::playAudioOnHost, false},
    {"frame-pacing", "frame pacing", &SP::framePacing, false},
    {"mute-on-focus-loss", "mute audio when Farrowick window loses focus", &SP::muteOnFocusLoss, false},
    {"background-gamepad", "background gamepad input", &SP::backgroundGamepad, false},
    {"reverse-scroll-direction", "inverted scroll direction", &SP::reverseScrollDirection, false},
    {"swap-gamepad-buttons", "swap A/B and X/Y gamepad buttons (A on the right, B at the bottom)", &SP::swapFaceButtons,
     false},
    {"keep-awake", "prevent display sleep while streaming", &SP::keepAwake, false},
    {"performance-overlay", "show performance overlay", &SP::showPerformanceOverlay, false},
    {"hdr", "HDR streaming", &SP::enableHdr, false},
    {"yuv444", "YUV 4:4:4 sampling, if supported", &SP::enableYUV444, false},
};

QString optionText(const char* latin1)
{
  return QString::fromLatin1(latin1);
}

void readOnOff(const CommandLineParser& parser, SP* preferences, const OnOffSetting& setting)
{
  bool& field = preferences->*setting.field;
  const bool given = parser.getOnOffValue(optionText(setting.name), setting.inverted ? !field : field);
  field = setting.inverted ? !given : given;
}

// Only when the option is given: the typed word, already checked against the choices without
// regard to case, picks the first table word equal to it the same way.
template <typename Enum>
void readChoice(CommandLineParser& parser, const QMap<QString, int>& table, const char* name, Enum& field)
{
  const QString option = optionText(name);
  if (!parser.isSet(option)) {
    return;
  }
  const QString typed = parser.getEnumValue(option);
  int number = 0;
  for (auto it = table.cbegin(); it != table.cend(); ++it) {
    if (it.key().compare(typed, Qt::CaseInsensitive) == 0) {
      number = it.value();
      break;
    }
  }
  field = static_cast<Enum>(number);
}

} // namespace

StreamCommandLineParser::StreamCommandLineParser()
{
  displayModeTable = {
      {QStringLiteral("fullscreen"), SP::WM_FULLSCREEN},
      {QStringLiteral("windowed"), SP::WM_WINDOWED},
      {QStringLiteral("borderless"), SP::WM_FULLSCREEN_DESKTOP},
  };
  audioConfigTable = {
      {QStringLiteral("stereo"), SP::AC_STEREO},
      {QStringLiteral("5.1-surround"), SP::AC_51_SURROUND},
      {QStringLiteral("7.1-surround"), SP::AC_71_SURROUND},
  };
  // No word selects the retired HEVC HDR value.
  videoCodecTable = {
      {QStringLiteral("auto"), SP::VCC_AUTO},
      {QStringLiteral("H.264"), SP::VCC_FORCE_H264},
      {QStringLiteral("HEVC"), SP::VCC_FORCE_HEVC},
      {QStringLiteral("AV1"), SP::VCC_FORCE_AV1},
  };
  videoDecoderTable = {
      {QStringLiteral("auto"), SP::VDS_AUTO},
      {QStringLiteral("software"), SP::VDS_FORCE_SOFTWARE},
      {QStringLiteral("hardware"), SP::VDS_FORCE_HARDWARE},
  };
  captureSysKeysTable = {
      {QStringLiteral("never"), SP::CSK_OFF},
      {QStringLiteral("fullscreen"), SP::CSK_FULLSCREEN},
      {QStringLiteral("always"), SP::CSK_ALWAYS},
  };
}

void StreamCommandLineParser::parse(const QStringList& arguments, StreamingPreferences* preferences)
{
  CommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("\nStarts directly streaming a given app."));
  parser.addPositionalArgument(QStringLiteral("stream"), QStringLiteral("Start stream"));
  parser.addPositionalArgument(QStringLiteral("host"), QStringLiteral("Host computer name, UUID, or IP address"),
                               QStringLiteral("<host>"));
  parser.addPositionalArgument(QStringLiteral("app"), QStringLiteral("App to stream"), QStringLiteral("\"<app>\""));

  for (const ResolutionPreset& preset : k_Presets) {
    parser.addSwitchOption(optionText(preset.name), optionText(preset.description));
  }
  parser.addValuedOption(QStringLiteral("resolution"), QStringLiteral("custom <width>x<height> resolution"));
  parser.addOnOffOptions(QStringLiteral("vsync"), QStringLiteral("V-Sync"));
  parser.addValuedOption(QStringLiteral("fps"), QStringLiteral("FPS"));
  parser.addValuedOption(QStringLiteral("bitrate"), QStringLiteral("bitrate in Kbps"));
  parser.addValuedOption(QStringLiteral("packet-size"), QStringLiteral("video packet size"));
  parser.addEnumOption(QStringLiteral("display-mode"), QStringLiteral("display mode"), displayModeTable.keys());
  parser.addEnumOption(QStringLiteral("audio-config"), QStringLiteral("audio config"), audioConfigTable.keys());
  for (const OnOffSetting& setting : k_OnOffSettings) {
    parser.addOnOffOptions(optionText(setting.name), optionText(setting.description));
  }
  parser.addEnumOption(QStringLiteral("capture-system-keys"), QStringLiteral("capture system key combos"),
                       captureSysKeysTable.keys());
  parser.addEnumOption(QStringLiteral("video-codec"), QStringLiteral("video codec"), videoCodecTable.keys());
  parser.addEnumOption(QStringLiteral("video-decoder"), QStringLiteral("video decoder"), videoDecoderTable.keys());

  if (!parser.parse(arguments)) {
    parser.failWithUsage(parser.errorText());
  }
  parser.rejectUnknownOptions();

  // The last resolution option given decides.
  static const QRegularExpression resolutionNames(QStringLiteral("^(720|1080|1440|4K|resolution)$"));
  QString lastResolution;
  for (const QString& given : parser.optionNames()) {
    if (resolutionNames.match(given).hasMatch()) {
      lastResolution = given;
    }
  }
  if (lastResolution == QLatin1String("resolution")) {
    const QSize size = parser.getResolutionOptionValue(lastResolution);
    preferences->width = size.width();
    preferences->height = size.height();
  } else if (!lastResolution.isEmpty()) {
    for (const ResolutionPreset& preset : k_Presets) {
      if (lastResolution == QLatin1String(preset.name)) {
        preferences->width = preset.width;
        preferences->height = preset.height;
      }
    }
  }

  const bool fpsGiven = parser.isSet(QStringLiteral("fps"));
  if (fpsGiven) {
    preferences->fps = parser.getIntValue(QStringLiteral("fps"));
    if (preferences->fps < 10 || preferences->fps > 480) {
      CommandLineParser::warn(
          QStringLiteral("Warning: FPS is out of the supported range (10 - 480 FPS). Performance may suffer!"));
    }
  }

  if (parser.isSet(QStringLiteral("bitrate"))) {
    preferences->bitrateKbps = parser.getIntValue(QStringLiteral("bitrate"));
    if (preferences->bitrateKbps < 500 || preferences->bitrateKbps > 500000) {
      CommandLineParser::warn(QStringLiteral("Warning: Bitrate is out of the supported range (500 - 500000 Kbps). "
                                             "Performance may suffer!"));
    }
  } else if (!lastResolution.isEmpty() || fpsGiven) {
    // The YUV 4:4:4 choice as stored: its options are read further down.
    preferences->bitrateKbps = StreamingPreferences::getDefaultBitrate(preferences->width, preferences->height,
                                                                       preferences->fps, preferences->enableYUV444);
  }

  if (parser.isSet(QStringLiteral("packet-size"))) {
    preferences->packetSize = parser.getIntValue(QStringLiteral("packet-size"));
    if (preferences->packetSize < 1024) {
      parser.failWithUsage(QStringLiteral("Packet size must be greater than 1024 bytes"));
    }
  }

  readChoice(parser, displayModeTable, "display-mode", preferences->windowMode);
  preferences->enableVsync = parser.getOnOffValue(QStringLiteral("vsync"), preferences->enableVsync);
  readChoice(parser, audioConfigTable, "audio-config", preferences->audioConfig);
  for (const OnOffSetting& setting : k_OnOffSettings) {
    readOnOff(parser, preferences, setting);
  }
  readChoice(parser, captureSysKeysTable, "capture-system-keys", preferences->captureSysKeysMode);
  readChoice(parser, videoCodecTable, "video-codec", preferences->videoCodecConfig);
  readChoice(parser, videoDecoderTable, "video-decoder", preferences->videoDecoderSelection);

  parser.exitOnHelpOrVersion();

  const QStringList positional = parser.positionalArguments();
  if (positional.size() < 2) {
    parser.failWithUsage(QStringLiteral("Host not provided"));
  }
  host = positional.at(1);
  if (positional.size() < 3) {
    parser.failWithUsage(QStringLiteral("App not provided"));
  }
  appName = positional.at(2);
}
