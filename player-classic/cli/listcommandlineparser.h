#pragma once
// The list action: "list <host>", plain or as CSV, optionally verbose. Copyable: the list
// launcher keeps its own copy.

#include <QString>
#include <QStringList>

class ListCommandLineParser {
public:
  ListCommandLineParser() = default;
  ListCommandLineParser(const ListCommandLineParser&) = default;
  ListCommandLineParser& operator=(const ListCommandLineParser&) = default;
  virtual ~ListCommandLineParser() = default;

  // Returns with the host and the flags filled; help, version and errors end the process.
  void parse(const QStringList& arguments);
  QString getHost() const { return host; }
  bool isPrintCSV() const { return printCsv; }
  bool isVerbose() const { return verbose; }

private:
  QString host;
  bool printCsv = false;
  bool verbose = false;
};
