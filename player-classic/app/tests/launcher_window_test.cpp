// The player window and the launcher's Qt face: the window with and without a launcher, the
// launcher's meta-object, its status text, and its start and quit rules.

#include "child_process.h"
#include "playerlauncher.h"
#include "stdout_capture.h"
#include "streamutils.h"
#include "support.h"

#include <SDL.h>

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>
#include <sstream>

namespace {

// Loopback ports where nothing listens: a probe that a test lets start reaches no one, and
// nothing leaves the machine.
PlayerOptions streamOptions(const QString& name = QString())
{
  PlayerOptions options;
  options.command = PlayerOptions::CommandStream;
  options.host = QStringLiteral("127.0.0.1");
  const int base = test::free_base_port();
  options.httpPort = static_cast<unsigned short>(base);
  options.httpsPort = static_cast<unsigned short>(base - 5);
  options.name = name.isEmpty() ? options.host : name;
  return options;
}

// Runs the event loop until something exits it; 99 after 15 s. The limit goes with the loop: a
// timer left behind would end a later case's loops in the same process.
int runLoop()
{
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  limit.start(15000);
  return QCoreApplication::exec();
}

std::vector<QJsonObject> statusLines(const std::string& out)
{
  std::vector<QJsonObject> result;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    result.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
  }
  return result;
}

class PlayerWindow : public testing::Test {
protected:
  void SetUp() override
  {
    QQuickStyle::setStyle(QStringLiteral("Material"));
    m_QuitOnLastWindowClosed = QGuiApplication::quitOnLastWindowClosed();
  }
  // A case with a launcher turns quitting on the last window off, as the entry point does; the
  // next case of the process starts from the application's own setting.
  void TearDown() override { QGuiApplication::setQuitOnLastWindowClosed(m_QuitOnLastWindowClosed); }

  QQuickWindow* load(PlayerLauncher* launcher)
  {
    m_Engine.rootContext()->setContextProperty(QStringLiteral("launcher"), launcher);
    m_Engine.load(QUrl(QStringLiteral("qrc:/gui/PlayerMain.qml")));
    if (m_Engine.rootObjects().isEmpty()) {
      return nullptr;
    }
    return qobject_cast<QQuickWindow*>(m_Engine.rootObjects().first());
  }

  QObject* item(QQuickWindow* window, const char* name) { return window->findChild<QObject*>(QLatin1String(name)); }

  QQmlApplicationEngine m_Engine;
  bool m_QuitOnLastWindowClosed = true;
};

TEST_F(PlayerWindow, WithoutALauncherItPointsToTheAppAndOkQuits)
{
  QQuickWindow* window = load(nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(), "Kestrove Player");
  EXPECT_EQ(window->width(), 520);
  EXPECT_EQ(window->height(), 300);
  EXPECT_EQ(window->color(), QColor("#0B0A1E"));
  EXPECT_TRUE(window->isVisible());

  EXPECT_FALSE(item(window, "busy")->property("visible").toBool());
  EXPECT_FALSE(item(window, "busy")->property("running").toBool());
  EXPECT_EQ(item(window, "status")->property("text").toString(), "Open Kestrove to play.");
  EXPECT_EQ(item(window, "status")->property("color").value<QColor>(), QColor("#F8F7FF"));
  EXPECT_EQ(item(window, "hint")->property("text").toString(),
            "Kestrove Player starts automatically when you connect to a host in the Kestrove app.");
  EXPECT_TRUE(item(window, "hint")->property("visible").toBool());
  QObject* ok = item(window, "ok");
  EXPECT_TRUE(ok->property("visible").toBool());
  EXPECT_EQ(ok->property("text").toString(), "OK");

  // The logo comes from the compiled-in resources at 96 by 96.
  QObject* logo = item(window, "logo");
  EXPECT_EQ(logo->property("status").toInt(), 1); // Image.Ready
  EXPECT_EQ(logo->property("sourceSize").toSize(), QSize(96, 96));

  QTimer::singleShot(0, ok, [ok] { QMetaObject::invokeMethod(ok, "clicked"); });
  EXPECT_EQ(runLoop(), 0);
}

TEST_F(PlayerWindow, WithoutALauncherClosingTheWindowQuits)
{
  QQuickWindow* window = load(nullptr);
  ASSERT_NE(window, nullptr);
  QTimer::singleShot(0, window, [window] { window->close(); });
  EXPECT_EQ(runLoop(), 0);
}

TEST_F(PlayerWindow, WithALauncherItShowsProgressAndClosingAsksTheLauncherToQuit)
{
  QGuiApplication::setQuitOnLastWindowClosed(false); // as the entry point does with a launcher
  const PlayerOptions options = streamOptions();
  PlayerLauncher launcher(options, QSslCertificate(), nullptr);
  StdoutCapture capture;
  QQuickWindow* window = load(&launcher);
  ASSERT_NE(window, nullptr);

  // No --name: the title shows the host address.
  EXPECT_EQ(window->title(), QString::fromUtf8("127.0.0.1 — Kestrove"));
  EXPECT_TRUE(item(window, "busy")->property("visible").toBool());
  EXPECT_TRUE(item(window, "busy")->property("running").toBool());
  EXPECT_EQ(item(window, "status")->property("text").toString(), QString::fromUtf8("Connecting to 127.0.0.1…"));
  EXPECT_FALSE(item(window, "hint")->property("visible").toBool());
  EXPECT_FALSE(item(window, "ok")->property("visible").toBool());

  launcher.setStatusText(QStringLiteral("Starting RTSP handshake…"));
  EXPECT_EQ(item(window, "status")->property("text").toString(), "Starting RTSP handshake…");

  // Closing during start-up asks the launcher to quit; it ends the program with one line.
  window->close();
  EXPECT_EQ(runLoop(), 0);
  const auto lines = statusLines(capture.stop());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["event"], "starting");
  EXPECT_EQ(lines[0]["host"], "127.0.0.1");
  EXPECT_EQ(lines[0]["name"], "127.0.0.1");
  EXPECT_EQ(lines[0]["https_port"], static_cast<int>(options.httpsPort));
  EXPECT_EQ(lines[0]["http_port"], static_cast<int>(options.httpPort));
  EXPECT_EQ(lines[0]["app"], "Desktop");
  EXPECT_EQ(lines[1]["event"], "ended");
  EXPECT_EQ(lines[1]["reason"], "quit_requested");
  EXPECT_EQ(lines[1]["exit_code"], 0);
  EXPECT_EQ(launcher.exitCode(), 0);
}

TEST(PlayerLauncher, MetaObjectInterface)
{
  const QMetaObject& meta = PlayerLauncher::staticMetaObject;
  EXPECT_STREQ(meta.className(), "PlayerLauncher");
  ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 3);
  EXPECT_EQ(meta.method(meta.methodOffset() + 0).methodSignature(), "statusTextChanged()");
  EXPECT_EQ(meta.method(meta.methodOffset() + 0).methodType(), QMetaMethod::Signal);
  EXPECT_EQ(meta.method(meta.methodOffset() + 1).methodSignature(), "start(QQuickWindow*)");
  EXPECT_EQ(meta.method(meta.methodOffset() + 2).methodSignature(), "requestQuit()");

  ASSERT_EQ(meta.propertyCount() - meta.propertyOffset(), 2);
  const QMetaProperty hostName = meta.property(meta.propertyOffset());
  EXPECT_STREQ(hostName.name(), "hostName");
  EXPECT_TRUE(hostName.isConstant());
  EXPECT_FALSE(hostName.isWritable());
  const QMetaProperty statusText = meta.property(meta.propertyOffset() + 1);
  EXPECT_STREQ(statusText.name(), "statusText");
  EXPECT_FALSE(statusText.isWritable());
  EXPECT_EQ(statusText.notifySignal().name(), "statusTextChanged");
}

TEST(PlayerLauncher, AnEqualStatusTextEmitsNothing)
{
  PlayerLauncher launcher(streamOptions(QStringLiteral("Den")), QSslCertificate(), nullptr);
  EXPECT_EQ(launcher.hostName(), "Den");
  EXPECT_EQ(launcher.statusText(), QString::fromUtf8("Connecting to Den…"));
  QSignalSpy spy(&launcher, &PlayerLauncher::statusTextChanged);
  launcher.setStatusText(QString::fromUtf8("Connecting to Den…"));
  EXPECT_EQ(spy.count(), 0);
  launcher.setStatusText(QStringLiteral("Starting %1…"));
  launcher.setStatusText(QStringLiteral("Starting %1…"));
  EXPECT_EQ(spy.count(), 1);
}

TEST(PlayerLauncher, AQuitBeforeStartEndsRightAfterStarting)
{
  PlayerLauncher launcher(streamOptions(), QSslCertificate(), nullptr);
  QQuickWindow window;
  StdoutCapture capture;
  launcher.requestQuit();
  launcher.requestQuit();
  launcher.start(&window);
  launcher.start(&window); // once only
  EXPECT_EQ(runLoop(), 0);
  launcher.finishOnApplicationExit(); // already finished: nothing more
  const auto lines = statusLines(capture.stop());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["event"], "starting");
  EXPECT_EQ(lines[1]["event"], "ended");
  EXPECT_EQ(lines[1]["reason"], "quit_requested");
}

TEST(PlayerLauncher, TheFirstEndPrimitiveWinsAndSetsTheExitCode)
{
  PlayerLauncher launcher(streamOptions(), QSslCertificate(), nullptr);
  StdoutCapture capture;
  EXPECT_EQ(launcher.exitCode(), 1); // internal until a final line is written
  launcher.finishWithError(PlayerStatus::ExitHostBusy, QStringLiteral("The host is streaming another app (Game)"));
  launcher.finishWithEvent("user_quit");
  launcher.finishWithError(PlayerStatus::ExitNotPaired, QStringLiteral("x"));
  EXPECT_EQ(runLoop(), 9);
  EXPECT_EQ(launcher.exitCode(), 9);
  const auto lines = statusLines(capture.stop());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["code"], "host_busy");
  EXPECT_EQ(lines[0]["message"], "The host is streaming another app (Game)");
}

TEST(PlayerLauncher, AnEventLoopThatEndsOnItsOwnClosesWithWindowClosed)
{
  PlayerLauncher launcher(streamOptions(), QSslCertificate(), nullptr);
  StdoutCapture capture;
  launcher.finishOnApplicationExit();
  const auto lines = statusLines(capture.stop());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["reason"], "window_closed");
  EXPECT_EQ(launcher.exitCode(), 0);
}

TEST(PlayerLauncher, TheLatencyLogStartsWithItsHeaderOrOneWarningAndTheStartGoesOn)
{
  tp_test::TempDir dir;
  const std::string header =
      "rtp_timestamp,capture_local_us,host_us,network_us,receive_us,decode_us,queue_us,render_us,display_us,total_us\n";
  tp_test::writeFile(dir.file("old.csv"), "an older run's lines\n");
  const struct {
    std::string path;
    bool writable;
  } cases[] = {
      {dir.file("latency.csv"), true},
      {dir.file("old.csv"), true}, // truncated
      {dir.file("missing/latency.csv"), false},
      {dir.path(), false}, // a folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    StdoutCapture capture;
    {
      PlayerOptions options = streamOptions();
      options.latencyLog = QString::fromStdString(c.path);
      PlayerLauncher launcher(options, QSslCertificate(), nullptr);
      QQuickWindow window;
      launcher.requestQuit();
      launcher.start(&window);
      EXPECT_EQ(runLoop(), 0);
    }
    const auto lines = statusLines(capture.stop());
    ASSERT_EQ(lines.size(), c.writable ? 2u : 3u);
    EXPECT_EQ(lines.front()["event"], "starting");
    EXPECT_EQ(lines.back()["event"], "ended");
    if (c.writable) {
      EXPECT_EQ(tp_test::readFile(c.path), header);
    } else {
      EXPECT_EQ(lines[1]["event"], "warning");
      EXPECT_EQ(lines[1]["message"].toString().toStdString(), "Cannot write the latency log " + c.path);
    }
  }
}

TEST(PlayerLauncher, TheDecoderProbeKnowsNoLimitWithoutAWindowOrALimitedRenderer)
{
  EXPECT_EQ(PlayerLauncher::probeDecoderMaxHeight(nullptr), 0);
  // On a thread of its own, as the launcher runs it, next to the host probe: none of this
  // platform's renderers limits the picture, and the thread leaves nothing of SDL's behind.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = StreamUtils::createTestWindow();
  ASSERT_NE(window, nullptr) << SDL_GetError();
  EXPECT_EQ(std::async(std::launch::async, PlayerLauncher::probeDecoderMaxHeight, window).get(), 0);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
