#pragma once
// The pair action: "pair <host>", with the PIN to use given or left for the launcher to make.

#include <QString>
#include <QStringList>

class PairCommandLineParser {
public:
  PairCommandLineParser() = default;
  virtual ~PairCommandLineParser() = default;

  // Returns with the host and the PIN filled (the PIN as typed, empty when not given); help,
  // version and errors end the process.
  void parse(const QStringList& arguments);
  QString getHost() const { return host; }
  QString getPredefinedPin() const { return predefinedPin; }

private:
  QString host;
  QString predefinedPin;
};
