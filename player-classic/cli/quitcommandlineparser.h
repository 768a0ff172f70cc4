#pragma once
// The quit action: "quit <host>".

#include <QString>
#include <QStringList>

class QuitCommandLineParser {
public:
  QuitCommandLineParser() = default;
  virtual ~QuitCommandLineParser() = default;

  // Returns with the host filled; help, version and errors end the process.
  void parse(const QStringList& arguments);
  QString getHost() const { return host; }

private:
  QString host;
};
