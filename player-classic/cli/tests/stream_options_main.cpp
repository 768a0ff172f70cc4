// The stream options in-process under a Qt core application with a private home, named and
// versioned as the player names itself. The cases that end the process run in a forked child
// that shares the parent's folders, so the parent reads what the child wrote.

#include "support.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "fast");
  tp_test::usePrivateHome();

  QCoreApplication::setApplicationVersion(QStringLiteral("6.2.0"));
  QCoreApplication::setOrganizationName(QStringLiteral("Tallowfen"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("tallowfen.invalid"));
  QCoreApplication::setApplicationName(QStringLiteral("Tallowfen Player"));
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
