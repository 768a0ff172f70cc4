// The legacy host management's tests share one Qt core application whose settings store is
// an INI file in a private folder made fresh for each process (the player's portable mode),
// with a private home beside it; ctest runs each case alone.

#include "support.h"
#include "tlsexit.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// Qt's TLS back end sets up OpenSSL on its network thread; a test that ends while it does so
// leaves that state behind, reported with no frame beyond the library's own.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions()
{
  return "leak:CRYPTO_zalloc\nleak:CRYPTO_strndup\n";
}
#endif

int main(int argc, char** argv)
{
  keepTlsStateUntilProcessEnd();
  testing::InitGoogleTest(&argc, argv);

  static tp_test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", home.file(".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", home.file(".cache").c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");

  QCoreApplication::setOrganizationName(QStringLiteral("Tallowfen"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("tallowfen.invalid"));
  QCoreApplication::setApplicationName(QStringLiteral("Tallowfen Player"));
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(home.file("portable")));
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
