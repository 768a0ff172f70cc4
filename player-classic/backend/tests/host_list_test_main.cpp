// The host list's tests drive it in-process under a Qt event loop, with a private home and a
// portable store in each test's own folder.

#include "support.h"
#include "tlsexit.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions()
{
  // Qt's TLS back end sets up OpenSSL on its network thread; a test that ends while it does so
  // leaves that state behind, reported with no frame beyond the library's own.
  return "leak:CRYPTO_zalloc\nleak:CRYPTO_strndup\n";
}
#endif

int main(int argc, char** argv)
{
  keepTlsStateUntilProcessEnd();
  testing::InitGoogleTest(&argc, argv);
  // Death tests fork after Qt's threads exist; the thread-safe style re-runs the binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");

  static tp_test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", home.file(".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", home.file(".cache").c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");

  QCoreApplication::setOrganizationName(QStringLiteral("Tallowfen"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("tallowfen.invalid"));
  QCoreApplication::setApplicationName(QStringLiteral("Tallowfen Player"));
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
