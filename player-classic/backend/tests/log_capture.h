#pragma once
// Qt's log lines of a test, from any thread, kept with their level while the object lives.

#include <QString>
#include <QtGlobal>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tp_backend_test {

class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::pair<QtMsgType, std::string>> lines() const;
  // The lines of one level.
  std::vector<std::string> at(QtMsgType type) const;
  bool contains(QtMsgType type, const std::string& text) const;
  // How many lines of any level contain the text.
  int count(const QString& text) const;
  // Every line, one per row, for a failure message.
  std::string joined() const;

private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

  mutable std::mutex m_Lock;
  std::vector<std::pair<QtMsgType, std::string>> m_Lines;
  QtMessageHandler m_Previous = nullptr;
};

} // namespace tp_backend_test
