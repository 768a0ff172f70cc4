#include "host_list_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>

#include <fstream>
#include <sstream>
#include <thread>

namespace tp_test {

PortableStore::PortableStore()
{
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(m_Dir.path()));
  QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, QString::fromStdString(m_Dir.path()));
}

std::string PortableStore::file() const
{
  return QSettings().fileName().toStdString();
}

void PortableStore::write(const std::string& text) const
{
  const std::string path = file();
  QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
  std::ofstream(path) << text;
}

std::string PortableStore::read() const
{
  std::ifstream in(file());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}


bool waitUnderEventLoop(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (pred()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
  QCoreApplication::processEvents();
  return pred();
}

} // namespace tp_test
