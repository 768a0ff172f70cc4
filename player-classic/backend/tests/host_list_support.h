#pragma once
// What the host list's tests share: a portable INI store in the test's own folder, the Qt log
// lines of a test, and waiting under the event loop.

#include "log_capture.h"
#include "support.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string>

namespace tp_test {

// The application's default store as an INI file in a fresh folder, as portable mode sets it.
class PortableStore {
public:
  PortableStore();
  // The INI file the default QSettings reads and writes.
  std::string file() const;
  // Writes the file's whole text.
  void write(const std::string& text) const;
  std::string read() const;

private:
  TempDir m_Dir;
};

using tp_backend_test::LogCapture;

// Runs the event loop until `pred` holds; false when `limit` passed first.
bool waitUnderEventLoop(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds{30});

} // namespace tp_test
