#include "commandlineparser.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QRegularExpression>
#include <QRegularExpressionMatch>

#include <cstdio>
#include <cstdlib>

CommandLineParser::CommandLineParser()
{
  setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  addHelpOption();
  addVersionOption();
}

void CommandLineParser::exitOnHelpOrVersion()
{
  if (isSet(QStringLiteral("help"))) {
    printInfoAndExit(helpText());
  }
  if (isSet(QStringLiteral("version"))) {
    showVersion();
  }
}

void CommandLineParser::rejectUnknownOptions()
{
  const QStringList unknown = unknownOptionNames();
  if (!unknown.isEmpty()) {
    failWithUsage(QStringLiteral("Unknown options: %1").arg(unknown.join(QStringLiteral(", "))));
  }
}

void CommandLineParser::failWithUsage(const QString& message)
{
  writeConsole(message + QStringLiteral("\n\n") + helpText(), true);
  std::exit(1);
}

void CommandLineParser::printInfoAndExit(const QString& text)
{
  writeConsole(text, false);
  std::exit(0);
}

void CommandLineParser::writeConsole(const QString& text, bool toError)
{
  QString line = text;
  if (!line.endsWith(QLatin1Char('\n'))) {
    line.append(QLatin1Char('\n'));
  }
  const QByteArray bytes = line.toLocal8Bit();
  std::FILE* stream = toError ? stderr : stdout;
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  std::fflush(stream);
}

namespace {
bool s_WarningsShown = true;
}

void CommandLineParser::warn(const QString& text)
{
  if (s_WarningsShown) {
    writeConsole(text, true);
  }
}

void CommandLineParser::setWarningsShown(bool shown)
{
  s_WarningsShown = shown;
}

void CommandLineParser::addSwitchOption(const QString& name, const QString& description)
{
  addOption(QCommandLineOption(name, QStringLiteral("Use %1.").arg(description)));
}

void CommandLineParser::addValuedOption(const QString& name, const QString& description)
{
  addOption(QCommandLineOption(name, QStringLiteral("Specify %1 to use.").arg(description), name));
}

void CommandLineParser::addOnOffOptions(const QString& name, const QString& description)
{
  addOption(QCommandLineOption(name, QStringLiteral("Use %1.").arg(description)));
  addOption(QCommandLineOption(QStringLiteral("no-") + name, QStringLiteral("Do not use %1.").arg(description)));
}

void CommandLineParser::addEnumOption(const QString& name, const QString& description, const QStringList& choices)
{
  addOption(QCommandLineOption(name, QStringLiteral("Select %1: %2.").arg(description, choices.join(QLatin1Char('/'))),
                               name));
  optionChoices.insert(name, choices);
}

int CommandLineParser::getIntValue(const QString& name)
{
  const QString text = value(name);
  bool ok = false;
  const int number = text.toInt(&ok);
  if (!ok) {
    failWithUsage(QStringLiteral("Invalid %1 value: %2").arg(name, text));
  }
  return number;
}

QString CommandLineParser::getEnumValue(const QString& name)
{
  const QString text = value(name);
  for (const QString& choice : optionChoices.value(name)) {
    if (choice.compare(text, Qt::CaseInsensitive) == 0) {
      return text;
    }
  }
  failWithUsage(QStringLiteral("Invalid %1 choice: %2").arg(name, text));
}

bool CommandLineParser::getOnOffValue(const QString& name, bool fallback) const
{
  const QString escaped = QRegularExpression::escape(name);
  const QRegularExpression pattern(QStringLiteral("^(%1|no-%1)$").arg(escaped));
  bool result = fallback;
  for (const QString& given : optionNames()) {
    if (pattern.match(given).hasMatch()) {
      result = given == name;
    }
  }
  return result;
}

QSize CommandLineParser::getResolutionOptionValue(const QString& name)
{
  static const QRegularExpression pattern(QStringLiteral("^(\\d+)x(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
  const QString text = value(name);
  const QRegularExpressionMatch match = pattern.match(text);
  // toInt gives 0 for a side too large for 32 bits.
  const int width = match.hasMatch() ? match.captured(1).toInt() : 0;
  const int height = match.hasMatch() ? match.captured(2).toInt() : 0;
  if (width <= 0 || height <= 0) {
    failWithUsage(QStringLiteral("Invalid %1 format: %2").arg(name, text));
  }
  return QSize(width, height);
}
