// The input handler's tests share one Qt application, a private home (settings, caches) made
// fresh for each process, and SDL's log lines caught for the checks.

#include "input_test_support.h"
#include "path.h"
#include "support.h"
#include "tlsexit.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  keepTlsStateUntilProcessEnd();
  testing::InitGoogleTest(&argc, argv);

  tp_test::usePrivateHome();
  unsetenv("SDL_GAMECONTROLLERCONFIG");
  unsetenv("STREAM_IGNORE_DEVICE_GUIDS");
  unsetenv("NO_GAMEPAD_QUIT");
  unsetenv("SENSOR_REPORT_RATE_LIMIT_HZ");

  QCoreApplication::setOrganizationName(QStringLiteral("Tallowfen"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("tallowfen.invalid"));
  QCoreApplication::setApplicationName(QStringLiteral("Tallowfen Player"));
  QCoreApplication app(argc, argv);
  Path::initialize(false);
  input_test::log_t::get().install();

  const int result = RUN_ALL_TESTS();
  return result;
}
