#pragma once
// Decides the launch mode from the program's arguments: the normal start, or one of the four
// actions whose own parser then reads the same arguments again.

#include <QStringList>

#include <cstdint>

enum LaunchMode : std::int32_t {
  LM_NORMAL = 0,
  LM_STREAM = 1,
  LM_QUIT = 2,
  LM_PAIR = 3,
  LM_LIST = 4,
};

class GlobalCommandLineParser {
public:
  GlobalCommandLineParser() = default;
  virtual ~GlobalCommandLineParser() = default;

  // The full argument list, the program path first. Returns only for the normal start or an
  // action word; help, version and errors end the process.
  LaunchMode parse(const QStringList& arguments);
};
