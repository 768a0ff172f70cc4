#include "tasks_support.h"

#include <protocol/qb_protocol.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>

#include <cstdio>

namespace tasks_test {

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

void runEventsFor(int ms)
{
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

void clearStore()
{
  QSettings settings;
  settings.clear();
  settings.sync();
}

ManagerSignals::ManagerSignals(ComputerManager& manager)
{
  QObject::connect(&manager, &ComputerManager::computerAddCompleted, &manager,
                   [this](const QVariant& success, const QVariant& blocked) {
                     added.append({success.toBool(), blocked.toBool()});
                   });
  QObject::connect(&manager, &ComputerManager::computerStateChanged, &manager,
                   [this](NvComputer* computer) { changed.append(computer); });
  QObject::connect(&manager, &ComputerManager::pairingCompleted, &manager,
                   [this](NvComputer* computer, const QString& error) { paired.append({computer, error}); });
  QObject::connect(&manager, &ComputerManager::quitAppCompleted, &manager,
                   [this](const QVariant& error) { quit.append(error); });
}


QString launchApp(NvHTTP& http, int appId)
{
  STREAM_CONFIGURATION config;
  QbInitializeStreamConfiguration(&config);
  config.width = 1280;
  config.height = 720;
  config.fps = 60;
  config.bitrate = 5000;
  config.audioConfiguration = AUDIO_CONFIGURATION_STEREO;
  config.supportedVideoFormats = VIDEO_FORMAT_H264;
  QString sessionUrl;
  http.startApp(QStringLiteral("launch"), false, appId, &config, false, false, 0, false, sessionUrl);
  return sessionUrl;
}

} // namespace tasks_test
