#include "stdincommand.h"

#include <QList>
#include <QRegularExpression>

#include <climits>
#include <optional>

namespace StdinCommand {

namespace {

bool isSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ASCII only: bytes of other scripts stay as they are.
QByteArray trimmedLower(const QByteArray& bytes)
{
  QByteArray out = bytes.trimmed();
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

QByteArray simplified(const QByteArray& bytes)
{
  QByteArray out;
  out.reserve(bytes.size());
  bool gap = false;
  for (char c : bytes) {
    if (isSpace(c)) {
      gap = !out.isEmpty();
      continue;
    }
    if (gap) {
      out.append(' ');
      gap = false;
    }
    out.append(c);
  }
  return out;
}

// Plain decimal digits up to INT_MAX; -1 for anything else (signs included).
int decimal(const QByteArray& word)
{
  if (word.isEmpty() || word.size() > 10) {
    return -1;
  }
  long long value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') {
      return -1;
    }
    value = value * 10 + (c - '0');
  }
  return value > INT_MAX ? -1 : static_cast<int>(value);
}

QList<QByteArray> twoWords(const QByteArray& argument)
{
  const QList<QByteArray> words = argument.split(' ');
  return words.size() == 2 && !words[0].isEmpty() && !words[1].isEmpty() ? words : QList<QByteArray>();
}

// "on" 1, "off" 0, else -1.
int onOff(const QByteArray& word)
{
  return word == "on" ? 1 : word == "off" ? 0 : -1;
}

QString text(const QByteArray& bytes)
{
  return QString::fromUtf8(bytes);
}

} // namespace

bool readLine(std::FILE* in, Line& line)
{
  line = Line();
  // Byte by byte: a zero byte inside a line must not end it early.
  bool readAny = false;
  long long length = 0;
  for (int c = std::getc(in); c != EOF; c = std::getc(in)) {
    readAny = true;
    if (c == '\n') {
      break;
    }
    if (++length <= k_ReadBytes) {
      line.bytes.append(static_cast<char>(c));
    }
  }
  line.overlong = length > k_ReadBytes;
  return readAny;
}

Command parse(const Line& input)
{
  Command command;
  command.line = trimmedLower(input.bytes);
  const QByteArray& line = command.line;
  if (input.overlong) {
    command.kind = Kind::Unknown;
    return command;
  }

  struct Whole {
    const char* text;
    Kind kind;
  };
  static const Whole views[] = {{"quit", Kind::Quit}, {"view fit", Kind::ViewFit}, {"view fill", Kind::ViewFill},
                                {"view toggle", Kind::ViewToggle}};
  for (const Whole& w : views) {
    if (line == w.text) {
      command.kind = w.kind;
      return command;
    }
  }

  struct Prefix {
    const char* text;
    Kind kind;
  };
  static const Prefix prefixes[] = {{"prefs ", Kind::Prefs},
                                    {"mic ", Kind::Mic},
                                    {"marks ", Kind::Marks},
                                    {"controls ", Kind::Controls}};
  for (const Prefix& p : prefixes) {
    if (line.startsWith(p.text)) {
      command.kind = p.kind;
      command.argument = simplified(line.mid(qstrlen(p.text)));
      return command;
    }
  }
  if (line.startsWith("clip done ")) {
    command.kind = Kind::ClipDone;
    command.argument = line.mid(5);
    return command;
  }

  static const Whole others[] = {{"clip", Kind::Clip},
                                 {"clip save", Kind::ClipSave},
                                 {"clip edit", Kind::ClipEdit},
                                 {"clip cancel", Kind::ClipCancel},
                                 {"clip discard", Kind::ClipDiscard},
                                 {"tools open", Kind::ToolsOpen},
                                 {"tools close", Kind::ToolsClose},
                                 {"tools toggle", Kind::ToolsToggle},
                                 {"", Kind::Empty}};
  for (const Whole& w : others) {
    if (line == w.text) {
      command.kind = w.kind;
      return command;
    }
  }
  command.kind = Kind::Unknown;
  return command;
}

Prefs parsePrefs(const QByteArray& argument)
{
  Prefs prefs;
  const QList<QByteArray> words = twoWords(argument);
  if (words.isEmpty()) {
    return prefs;
  }
  if (words[0] == "data-saver") {
    prefs.dataSaver = onOff(words[1]);
    prefs.valid = prefs.dataSaver >= 0;
    return prefs;
  }
  const int n = decimal(words[1]);
  if (words[0] == "max-fps" && n >= 0 && n <= 65534) {
    prefs.maxFps = n;
    prefs.valid = true;
  } else if (words[0] == "max-bitrate" && n >= 0) {
    prefs.maxBitrateKbps = n;
    prefs.valid = true;
  }
  return prefs;
}

Mic parseMic(const QByteArray& argument)
{
  if (argument == "on") {
    return Mic::On;
  }
  if (argument == "off") {
    return Mic::Off;
  }
  if (argument == "mute") {
    return Mic::Mute;
  }
  if (argument == "unmute") {
    return Mic::Unmute;
  }
  return Mic::Invalid;
}

Marks parseMarks(const QByteArray& argument)
{
  Marks marks;
  if (const std::optional<Coach::Tool> tool = Coach::toolFromName(argument.toStdString())) {
    marks.tool = *tool;
    marks.action = Marks::SetTool;
  } else if (argument == "ask") {
    marks.action = Marks::Ask;
  } else if (argument == "clear") {
    marks.action = Marks::Clear;
  }
  return marks;
}

Controls parseControls(const QByteArray& argument)
{
  Controls controls;
  const QList<QByteArray> words = twoWords(argument);
  if (words.isEmpty() || (words[0] != "controller" && words[0] != "mouse-keys") || onOff(words[1]) < 0) {
    return controls;
  }
  controls.valid = true;
  controls.controller = words[0] == "controller";
  controls.on = onOff(words[1]) == 1;
  return controls;
}

QString clipDoneId(const QByteArray& argument)
{
  static const QRegularExpression id(QStringLiteral("^[0-9a-f]{32}$"));
  if (!argument.startsWith("done ")) {
    return QString();
  }
  const QString rest = text(argument.mid(5));
  return id.match(rest).hasMatch() ? rest : QString();
}

QString warning(const Command& command, bool haveMic)
{
  switch (command.kind) {
  case Kind::Unknown: return QStringLiteral("Unknown stdin command: %1").arg(text(command.line));
  case Kind::Prefs:
    return parsePrefs(command.argument).valid
               ? QString()
               : QStringLiteral("Invalid prefs command: %1").arg(text(command.argument));
  case Kind::Mic:
    if (!haveMic) {
      return QStringLiteral("mic commands need --mic");
    }
    return parseMic(command.argument) != Mic::Invalid
               ? QString()
               : QStringLiteral("Invalid mic command: %1").arg(text(command.argument));
  case Kind::Marks:
    return parseMarks(command.argument).action != Marks::Invalid
               ? QString()
               : QStringLiteral("Unknown marks command: %1").arg(text(command.argument));
  case Kind::Controls:
    return parseControls(command.argument).valid
               ? QString()
               : QStringLiteral("Invalid controls command: %1").arg(text(command.line));
  case Kind::ClipDone:
    return !clipDoneId(command.argument).isEmpty()
               ? QString()
               : QStringLiteral("Invalid clip command: %1").arg(text(command.argument));
  default: return QString();
  }
}

} // namespace StdinCommand
