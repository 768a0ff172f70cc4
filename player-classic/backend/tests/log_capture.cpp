#include "log_capture.h"

#include <QString>

#include <algorithm>

namespace tp_backend_test {

namespace {
LogCapture* g_Current = nullptr;
std::mutex g_CurrentLock;
} // namespace

LogCapture::LogCapture()
{
  std::lock_guard guard(g_CurrentLock);
  g_Current = this;
  m_Previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
  std::lock_guard guard(g_CurrentLock);
  qInstallMessageHandler(m_Previous);
  g_Current = nullptr;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
  std::lock_guard guard(g_CurrentLock);
  if (g_Current == nullptr) {
    return;
  }
  {
    std::lock_guard lines(g_Current->m_Lock);
    g_Current->m_Lines.emplace_back(type, message.toStdString());
  }
  if (g_Current->m_Previous != nullptr) {
    g_Current->m_Previous(type, context, message);
  }
}

std::vector<std::pair<QtMsgType, std::string>> LogCapture::lines() const
{
  std::lock_guard guard(m_Lock);
  return m_Lines;
}

std::vector<std::string> LogCapture::at(QtMsgType type) const
{
  std::vector<std::string> out;
  for (const auto& [lineType, text] : lines()) {
    if (lineType == type) {
      out.push_back(text);
    }
  }
  return out;
}

bool LogCapture::contains(QtMsgType type, const std::string& text) const
{
  const auto all = at(type);
  return std::any_of(all.begin(), all.end(), [&](const std::string& line) { return line == text; });
}

int LogCapture::count(const QString& text) const
{
  const std::string wanted = text.toStdString();
  int found = 0;
  for (const auto& [type, line] : lines()) {
    found += line.find(wanted) != std::string::npos ? 1 : 0;
  }
  return found;
}

std::string LogCapture::joined() const
{
  std::string out;
  for (const auto& [type, line] : lines()) {
    out += line + "\n";
  }
  return out;
}

} // namespace tp_backend_test
