// The in-process tests of the player's modules share one off-screen GUI application and a
// private home (settings, caches) made fresh for each process; ctest runs each case alone, a
// developer runs them all in one process.

#include "support.h"
#include "tlsexit.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// Qt Quick's scene graph keeps images and textures in caches that its global objects drop at
// exit without freeing them, and SDL's video start leaves libdbus's connection data behind;
// they are the libraries', not ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions()
{
  return "leak:QSGTexture::QSGTexture\nleak:QImageData::create\nleak:QPixmap::fromImage\n"
         "leak:ExternalRefCountData::getAndRef\nleak:libQt6Quick.so\nleak:libdbus-1.so\n"
         // Qt's TLS back end sets up OpenSSL on its network thread; a test that ends while it
         // does so leaves that state behind, reported with no frame beyond the library's own.
         "leak:CRYPTO_zalloc\nleak:CRYPTO_strndup\n";
}
#endif

namespace {

// A case whose launcher ends asks the application to exit (queued), and once an exit has run,
// every event loop started later on this thread returns at once until the application's own
// loop runs again. After each case the application's loop runs briefly: it takes a queued exit
// and leaves the next case's loops as a fresh process has them.
class ApplicationLoopReset : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override
  {
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    end.start(0);
    QCoreApplication::exec();
  }
};

} // namespace

int main(int argc, char** argv)
{
  keepTlsStateUntilProcessEnd();
  testing::InitGoogleTest(&argc, argv);
  // Listing the cases needs neither the application nor its display.
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  // Death tests fork after Qt's threads exist; the thread-safe style re-runs the binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");

  tp_test::usePrivateHome();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);

  QCoreApplication::setOrganizationName(QStringLiteral("Tallowfen"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("tallowfen.invalid"));
  QCoreApplication::setApplicationName(QStringLiteral("Tallowfen Player"));
  QGuiApplication app(argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ApplicationLoopReset);
  return RUN_ALL_TESTS();
}
