#include "playeroptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

// The one list of every option the program accepts, in its fixed order; the capabilities
// document lists it too. Built once, on first use.
const QList<QCommandLineOption>& optionTable()
{
  static const QList<QCommandLineOption> table = [] {
    struct Entry {
      const char* name;
      const char* value; // nullptr for flags
    };
    static const Entry entries[] = {
        {"host", "addr"}, {"https-port", "n"}, {"http-port", "n"}, {"app", "name"},
        {"identity-dir", "dir"}, {"server-cert", "pem"}, {"name", "name"}, {"resolution", "WxH"},
        {"tier", "lines"}, {"width", "n"}, {"height", "n"}, {"fps", "n"}, {"bitrate", "kbps"},
        {"codec", "codec"}, {"fullscreen", nullptr}, {"windowed", nullptr}, {"view", "mode"},
        {"hdr", nullptr}, {"no-hdr", nullptr}, {"yuv444", nullptr}, {"no-yuv444", nullptr},
        {"absolute-mouse", nullptr}, {"no-absolute-mouse", nullptr}, {"overlay", nullptr},
        {"stats", nullptr}, {"quality", "mode"}, {"goal", "goal"}, {"auto-tuning", nullptr},
        {"data-saver", nullptr}, {"control-stdin", nullptr}, {"clip-editor", nullptr},
        {"present", "mode"}, {"latency-log", "csv"}, {"mic", nullptr}, {"mic-device", "name"},
        {"mic-muted", nullptr}, {"status-json", nullptr},
    };
    QList<QCommandLineOption> options;
    options.append(QCommandLineOption(QStringLiteral("help"), QStringLiteral("Show help.")));
    options.append(QCommandLineOption(QStringLiteral("version"), QStringLiteral("Show version.")));
    for (const Entry& e : entries) {
      options.append(e.value ? QCommandLineOption(QString::fromLatin1(e.name), QString(), QString::fromLatin1(e.value))
                             : QCommandLineOption(QString::fromLatin1(e.name), QString()));
    }
    return options;
  }();
  return table;
}

} // namespace

QList<QString> PlayerOptions::optionNames()
{
  QList<QString> names;
  for (const QCommandLineOption& option : optionTable()) {
    names.append(option.names().first());
  }
  return names;
}

namespace {

QString invalidValue(const QString& option, const QString& raw)
{
  return QStringLiteral("Invalid --%1: %2").arg(option, raw);
}

// An unset option leaves `port` alone; a set one must be a decimal number in 1..65535.
bool readPort(const QCommandLineParser& parser, const QString& option, std::uint16_t& port, QString* error)
{
  if (!parser.isSet(option)) {
    return true;
  }
  const QString raw = parser.value(option);
  bool ok = false;
  const uint value = raw.toUInt(&ok, 10);
  if (!ok || value < 1 || value > 65535) {
    *error = invalidValue(option, raw);
    return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

// An unset option leaves `number` alone; a set one must be a signed 32-bit number above 0.
bool readPositive(const QCommandLineParser& parser, const QString& option, int& number, QString* error)
{
  if (!parser.isSet(option)) {
    return true;
  }
  const QString raw = parser.value(option);
  bool ok = false;
  const int value = raw.toInt(&ok, 10);
  if (!ok || value <= 0) {
    *error = invalidValue(option, raw);
    return false;
  }
  number = value;
  return true;
}

// The negative form wins over the flag itself.
int readTriState(const QCommandLineParser& parser, const QString& name)
{
  if (parser.isSet(QStringLiteral("no-") + name)) {
    return 0;
  }
  return parser.isSet(name) ? 1 : -1;
}

const char k_UsageTemplate[] = R"USAGE(Kestrove Player %1

Usage:
  tallowfen-player stream --host <addr> --identity-dir <dir> --server-cert <pem> [options]
  tallowfen-player identity --identity-dir <dir>
  tallowfen-player capabilities    Print what this Player supports (JSON)

Stream options:
  --host <addr>            Host address (IPv4, IPv6 or DNS name)
  --https-port <n>         Host HTTPS port (default 47984)
  --http-port <n>          Host HTTP port (default 47989)
  --app <name>             App to stream (default Desktop)
  --identity-dir <dir>     Client identity: client.pem, client.key, uniqueid.txt
                           (generated if absent)
  --server-cert <pem>      Pinned host certificate (PEM)
  --name <host name>       Host name shown in the window title
  --resolution <WxH>       Top stream size (default: client screen/window, host aspect)
  --tier <lines>           2160|1440|1080|720|540: top stream height, host aspect (fill: client aspect)
  --width <n> --height <n> Same as --resolution
  --fps <n>                Top frame rate (default: client display refresh, capped by host)
  --bitrate <kbps>         Bitrate cap (default: none)
  --codec <c>              auto|h264|hevc|av1 (default auto)
  --quality <auto|fixed>   auto: follow the screen/window, ignore the four options above
                           (default fixed: use them when given)
  --data-saver             Cap at 1080 lines, 30 fps, 4000 kbps (unless the fixed choice is lower)
  --goal <g>               performance|balanced|quality (default: the host's goal): with
                           --auto-tuning, what to keep when the network cannot carry everything
  --auto-tuning            Adapt size, frame rate and bitrate to this connection, the decoder and
                           the host's network caps (default off: the screen or the options above
                           at a fixed bitrate for that picture)
  --fullscreen|--windowed  Window mode
  --view <auto|fit|fill>   fit: whole host display; fill: the middle at the client aspect (the host
                           crops); auto (default): fill when the host is 1.5x wider than the screen
                           (32:9 on 16:9), else fit. Ctrl+Alt+Shift+V switches fit <-> fill
  --hdr|--no-hdr           HDR streaming
  --yuv444|--no-yuv444     YUV 4:4:4 if supported
  --absolute-mouse|--no-absolute-mouse  Remote-desktop mouse mode
  --overlay                Show the performance overlay at start (Ctrl+Alt+Shift+S toggles)
  --clip-editor            The app opens clips in its Clip editor (the clip card offers Edit)
  --stats                  Emit a "stats" JSON event every second
  --present <mode>         lowest|balanced|smooth (default balanced): lowest = no V-sync,
                           newest frame wins; balanced = V-sync, newest frame wins;
                           smooth = Farrowick frame pacing
  --latency-log <csv>      Write one line per displayed frame with its latency stages
  --mic                    Send this computer's microphone to the host (owner sessions only)
  --mic-device <name>      Input device for --mic (default: system default)
  --mic-muted              Start --mic muted
  --control-stdin          Read commands from stdin: quit, view fit|fill|toggle,
                           prefs data-saver on|off, prefs max-fps <n>, prefs max-bitrate <kbps>,
                           mic mute|unmute|on|off, marks off|point|draw|clear|ask,
                           clip, clip save|edit|cancel|discard, clip done <id>,
                           tools open|close|toggle, controls controller|mouse-keys on|off

Status: one JSON object per line on stdout. Exit codes: 0 ended, 1 internal,
2 bad_args, 3 identity, 4 host_unreachable, 5 not_paired, 6 app_not_found,
7 stream_start_failed, 8 connection_lost, 9 host_busy.
)USAGE";

} // namespace

PlayerOptions::PlayerOptions() = default;

QString PlayerOptions::usage()
{
  return QString::fromLatin1(k_UsageTemplate).arg(QLatin1String(PlayerVersion::k_Text));
}

bool PlayerOptions::parse(const QList<QString>& arguments, QString* error)
{
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOptions(optionTable());
  parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("stream|identity|capabilities"));

  if (!parser.parse(arguments)) {
    *error = parser.errorText();
    return false;
  }

  if (parser.isSet(QStringLiteral("help"))) {
    const QByteArray text = usage().toLocal8Bit();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::exit(0);
  }
  if (parser.isSet(QStringLiteral("version"))) {
    std::fputs(PlayerVersion::k_Text, stdout);
    std::fputc('\n', stdout);
    std::exit(0);
  }

  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) {
    command = CommandNone;
    return true;
  }
  if (positional.size() > 1) {
    *error = QStringLiteral("Unexpected arguments: %1").arg(positional.mid(1).join(QLatin1Char(' ')));
    return false;
  }

  const QString word = positional.first().toLower();
  if (word == QLatin1String("capabilities")) {
    command = CommandCapabilities;
    return true;
  }
  if (word == QLatin1String("identity")) {
    command = CommandIdentity;
    identityDir = parser.value(QStringLiteral("identity-dir"));
    if (identityDir.isEmpty()) {
      *error = QStringLiteral("identity requires --identity-dir");
      return false;
    }
    return true;
  }
  if (word != QLatin1String("stream")) {
    *error = QStringLiteral("Unknown command: %1").arg(positional.first());
    return false;
  }
  command = CommandStream;

  host = parser.value(QStringLiteral("host"));
  identityDir = parser.value(QStringLiteral("identity-dir"));
  serverCert = parser.value(QStringLiteral("server-cert"));
  if (host.isEmpty() || identityDir.isEmpty() || serverCert.isEmpty()) {
    *error = QStringLiteral("stream requires --host, --identity-dir and --server-cert");
    return false;
  }

  if (parser.isSet(QStringLiteral("app"))) {
    app = parser.value(QStringLiteral("app"));
  }
  name = parser.isSet(QStringLiteral("name")) ? parser.value(QStringLiteral("name")) : host;

  if (!readPort(parser, QStringLiteral("https-port"), httpsPort, error) ||
      !readPort(parser, QStringLiteral("http-port"), httpPort, error) ||
      !readPositive(parser, QStringLiteral("width"), width, error) ||
      !readPositive(parser, QStringLiteral("height"), height, error) ||
      !readPositive(parser, QStringLiteral("fps"), fps, error) ||
      !readPositive(parser, QStringLiteral("bitrate"), bitrateKbps, error)) {
    return false;
  }

  if (fps > 65534) {
    *error = QStringLiteral("Invalid --fps: %1 (expected 1..65534)").arg(parser.value(QStringLiteral("fps")));
    return false;
  }

  if (parser.isSet(QStringLiteral("resolution"))) {
    static const QRegularExpression k_Resolution(QStringLiteral("^(\\d+)x(\\d+)$"),
                                                 QRegularExpression::CaseInsensitiveOption);
    const QString raw = parser.value(QStringLiteral("resolution"));
    const QRegularExpressionMatch match = k_Resolution.match(raw);
    bool okWidth = false;
    bool okHeight = false;
    const int w = match.hasMatch() ? match.captured(1).toInt(&okWidth, 10) : 0;
    const int h = match.hasMatch() ? match.captured(2).toInt(&okHeight, 10) : 0;
    if (!okWidth || !okHeight || w < 1 || h < 1) {
      *error = QStringLiteral("Invalid --resolution: %1 (expected WxH)").arg(raw);
      return false;
    }
    width = w;
    height = h;
  }

  if ((width != 0) != (height != 0)) {
    *error = QStringLiteral("--width and --height must be given together");
    return false;
  }

  if (parser.isSet(QStringLiteral("tier"))) {
    const QString raw = parser.value(QStringLiteral("tier"));
    tier = raw.toInt();
    if (tier != 2160 && tier != 1440 && tier != 1080 && tier != 720 && tier != 540) {
      *error = QStringLiteral("Invalid --tier: %1 (2160|1440|1080|720|540)").arg(raw);
      return false;
    }
    if (width != 0) {
      *error = QStringLiteral("--tier and --resolution are mutually exclusive");
      return false;
    }
  }

  if (parser.isSet(QStringLiteral("codec"))) {
    const QString raw = parser.value(QStringLiteral("codec"));
    codec = raw.toLower();
    if (codec != QLatin1String("auto") && codec != QLatin1String("h264") && codec != QLatin1String("hevc") &&
        codec != QLatin1String("av1")) {
      *error = QStringLiteral("Invalid --codec: %1 (auto|h264|hevc|av1)").arg(raw);
      return false;
    }
  }

  const bool fullscreen = parser.isSet(QStringLiteral("fullscreen"));
  const bool windowed = parser.isSet(QStringLiteral("windowed"));
  if (fullscreen && windowed) {
    *error = QStringLiteral("--fullscreen and --windowed are mutually exclusive");
    return false;
  }
  if (fullscreen) {
    windowMode = 1;
  } else if (windowed) {
    windowMode = 2;
  }

  if (parser.isSet(QStringLiteral("view"))) {
    const QString raw = parser.value(QStringLiteral("view"));
    const QString mode = raw.toLower();
    if (mode == QLatin1String("fit")) {
      view = ViewFit;
    } else if (mode == QLatin1String("fill")) {
      view = ViewFill;
    } else if (mode == QLatin1String("auto")) {
      view = ViewAuto;
    } else {
      *error = QStringLiteral("Invalid --view: %1 (auto|fit|fill)").arg(raw);
      return false;
    }
  }

  hdr = readTriState(parser, QStringLiteral("hdr"));
  yuv444 = readTriState(parser, QStringLiteral("yuv444"));
  absoluteMouse = readTriState(parser, QStringLiteral("absolute-mouse"));

  overlay = parser.isSet(QStringLiteral("overlay"));
  stats = parser.isSet(QStringLiteral("stats"));
  controlStdin = parser.isSet(QStringLiteral("control-stdin"));
  clipEditor = parser.isSet(QStringLiteral("clip-editor"));
  dataSaver = parser.isSet(QStringLiteral("data-saver"));

  goalSet = parser.isSet(QStringLiteral("goal"));
  if (goalSet) {
    const QString raw = parser.value(QStringLiteral("goal"));
    if (!QualityPlan::parseGoal(raw.toLower().toStdString(), goal)) {
      *error = QStringLiteral("Invalid --goal: %1 (performance|balanced|quality)").arg(raw);
      return false;
    }
  }

  autoTuning = parser.isSet(QStringLiteral("auto-tuning"));

  if (parser.isSet(QStringLiteral("present"))) {
    const QString raw = parser.value(QStringLiteral("present"));
    if (!PresentPolicy::parse(raw.toLower().toStdString(), present)) {
      *error = QStringLiteral("Invalid --present: %1 (lowest|balanced|smooth)").arg(raw);
      return false;
    }
  }

  latencyLog = parser.value(QStringLiteral("latency-log"));
  mic = parser.isSet(QStringLiteral("mic"));
  micDevice = parser.value(QStringLiteral("mic-device"));
  micMuted = parser.isSet(QStringLiteral("mic-muted"));
  if ((!micDevice.isEmpty() || micMuted) && !mic) {
    *error = QStringLiteral("--mic-device and --mic-muted need --mic");
    return false;
  }

  if (parser.isSet(QStringLiteral("quality"))) {
    const QString raw = parser.value(QStringLiteral("quality"));
    const QString mode = raw.toLower();
    if (mode != QLatin1String("auto") && mode != QLatin1String("fixed")) {
      *error = QStringLiteral("Invalid --quality: %1 (auto|fixed)").arg(raw);
      return false;
    }
    qualityAuto = mode == QLatin1String("auto");
  }

  // The screen or window decides the picture; the codec choice stays.
  if (qualityAuto) {
    tier = 0;
    width = 0;
    height = 0;
    fps = 0;
    bitrateKbps = 0;
  }
  return true;
}
