#pragma once
// The console convention that every command-line mode shares: single-dash words read as long
// options, help and version first, unrecognised options refused, errors written with the
// mode's help text and ending the process with exit code 1, and option builders and value
// readers with fixed wording.

#include <QCommandLineParser>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>

class CommandLineParser : public QCommandLineParser {
public:
  // Sets the long-option mode and adds the help and version options, in that order, so that
  // every mode's help lists them first.
  CommandLineParser();

  // Help wins over version; returns when neither was given.
  void exitOnHelpOrVersion();
  void rejectUnknownOptions();
  // The message, an empty line and this parser's help text on standard error; exit code 1.
  [[noreturn]] void failWithUsage(const QString& message);
  // The text on standard output; exit code 0.
  [[noreturn]] void printInfoAndExit(const QString& text);
  static void writeConsole(const QString& text, bool toError);
  // A warning about an accepted value, on standard error unless warnings are off.
  static void warn(const QString& text);
  // The legacy entry reads the command line twice, and its warnings are given the first time.
  static void setWarningsShown(bool shown);

  void addSwitchOption(const QString& name, const QString& description);
  void addValuedOption(const QString& name, const QString& description);
  void addOnOffOptions(const QString& name, const QString& description);
  void addEnumOption(const QString& name, const QString& description, const QStringList& choices);

  int getIntValue(const QString& name);
  // The value as typed, once it matched one of the option's choices without regard to case.
  QString getEnumValue(const QString& name);
  // The last of `name` and `no-name` on the command line decides; fallback when neither.
  bool getOnOffValue(const QString& name, bool fallback) const;
  // A "<width>x<height>" value (x or X). A side that is 0, written so or too large for 32 bits,
  // is refused like a malformed value: no stream can have it.
  QSize getResolutionOptionValue(const QString& name);

private:
  QMap<QString, QStringList> optionChoices;
};
