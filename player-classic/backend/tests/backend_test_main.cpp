// The legacy host management's tests share one Qt core application with a private home, whose
// settings store is an INI file in a private folder made fresh for each process (the player's
// portable mode); a test may point the store at a folder of its own.

#include "kept_identity.h"
#include "support.h"
#include "tlsexit.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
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
  // Death tests fork after Qt's threads exist; the thread-safe style re-runs the binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");

  const tp_test::TempDir& home = tp_test::usePrivateHome();

  QCoreApplication::setOrganizationName(QStringLiteral("Tallowfen"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("tallowfen.invalid"));
  QCoreApplication::setApplicationName(QStringLiteral("Tallowfen Player"));
  QSettings::setDefaultFormat(QSettings::IniFormat);
  const QString store = QString::fromStdString(home.file("portable"));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, store);
  QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, store);
  // The identity the host list makes on first use, from an earlier case's store.
  const tp_test::KeptIdentity identity(tp_test::KeptIdentity::Place::Store,
                                       home.file("portable/Tallowfen/Tallowfen Player.ini"));
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
