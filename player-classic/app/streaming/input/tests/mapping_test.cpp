// Gamepad mappings: the line form, the settings array, the hint, what SDL is given (built-in
// database, cached database, saved mappings), and the download against a loopback HTTPS server.

#include "input_test_support.h"
#include "kept_certificate.h"

#include "path.h"
#include "streaming/input/mappingfetcher.h"
#include "streaming/input/mappingmanager.h"

#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utime.h>

namespace {

using input_test::log_t;

// Our own virtual stick, which SDL does not know as a game controller.
const QString k_StickName = QStringLiteral("Tallowfen Test Stick");
const QString k_Bindings =
    QStringLiteral("a:b0,b:b1,x:b2,y:b3,start:b7,leftx:a0,lefty:a1,platform:Linux,");

void clearMappingSettings() {
  QSettings().remove(QStringLiteral("gcmapping"));
  QSettings().remove(QStringLiteral("gcmappingservice"));
}

QStringList storedGuids() {
  QSettings settings;
  QStringList guids;
  const int count = settings.beginReadArray(QStringLiteral("gcmapping"));
  for (int i = 0; i < count; i++) {
    settings.setArrayIndex(i);
    guids << settings.value(QStringLiteral("guid")).toString() + QLatin1Char('=') +
                 settings.value(QStringLiteral("mapping")).toString();
  }
  settings.endArray();
  return guids;
}

TEST(gamepad_mapping, line_form) {
  struct row_t {
    QString line;
    QString guid;
    QString mapping;
    QString back;
  };
  const row_t rows[] = {
      {QStringLiteral("abc,Pad,a:b0"), QStringLiteral("abc"), QStringLiteral("Pad,a:b0"),
       QStringLiteral("abc,Pad,a:b0")},
      {QStringLiteral("abc"), QStringLiteral("abc"), QString(), QString()},
      {QStringLiteral(",Pad"), QString(), QStringLiteral("Pad"), QString()},
      {QStringLiteral("abc,"), QStringLiteral("abc"), QString(), QString()},
  };
  for (const row_t& row : rows) {
    const SdlGamepadMapping mapping(row.line);
    EXPECT_EQ(mapping.getGuid(), row.guid) << row.line.toStdString();
    EXPECT_EQ(mapping.getMapping(), row.mapping) << row.line.toStdString();
    EXPECT_EQ(mapping.getSdlMappingString(), row.back) << row.line.toStdString();
  }
}

TEST(gamepad_mapping, settings_keep_one_entry_per_guid_in_order_and_hint_mappings_stay) {
  clearMappingSettings();
  {
    QSettings settings;
    settings.beginWriteArray(QStringLiteral("gcmapping"));
    const char* const entries[][2] = {
        {"ff", "Late,a:b0"}, {"01", "First,a:b0"}, {"ff", "Later,a:b1"}};
    for (int i = 0; i < 3; i++) {
      settings.setArrayIndex(i);
      settings.setValue(QStringLiteral("guid"), QString::fromLatin1(entries[i][0]));
      settings.setValue(QStringLiteral("mapping"), QString::fromLatin1(entries[i][1]));
    }
    settings.endArray();
  }
  SDL_SetHint(SDL_HINT_GAMECONTROLLERCONFIG, "02,Hinted,a:b0\n\n01,Replaced,a:b2\n");
  {
    MappingManager manager;
    EXPECT_EQ(storedGuids(),
              (QStringList{QStringLiteral("01=Replaced,a:b2"), QStringLiteral("02=Hinted,a:b0"),
                           QStringLiteral("ff=Later,a:b1")}));
  }
  SDL_SetHint(SDL_HINT_GAMECONTROLLERCONFIG, "");
  MappingManager later;
  EXPECT_EQ(later.mappings().size(), 3);
  EXPECT_EQ(later.mappings().value(QStringLiteral("02")).getMapping(),
            QStringLiteral("Hinted,a:b0"));
  clearMappingSettings();
}

// A run whose hint brings nothing new leaves the user's settings file byte for byte as it was,
// with or without mappings in it.
TEST(gamepad_mapping, nothing_new_writes_nothing) {
  const char* const hints[] = {"", "01,Stored,a:b0\n"};
  for (const bool withMappings : {false, true}) {
    for (const char* hint : hints) {
      clearMappingSettings();
      if (withMappings) {
        QSettings settings;
        settings.beginWriteArray(QStringLiteral("gcmapping"));
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("guid"), QStringLiteral("01"));
        settings.setValue(QStringLiteral("mapping"), QStringLiteral("Stored,a:b0"));
        settings.endArray();
      }
      const bool changes = !withMappings && hint[0] != '\0';
      QString file;
      {
        QSettings settings;
        settings.sync();
        file = settings.fileName();
      }
      QFile in(file);
      const QByteArray before = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
      in.close();
      SDL_SetHint(SDL_HINT_GAMECONTROLLERCONFIG, hint);
      { MappingManager manager; }
      QFile again(file);
      const QByteArray after = again.open(QIODevice::ReadOnly) ? again.readAll() : QByteArray();
      if (changes) {
        EXPECT_NE(after, before) << hint;
      } else {
        EXPECT_EQ(after, before) << withMappings << " " << hint;
      }
    }
  }
  SDL_SetHint(SDL_HINT_GAMECONTROLLERCONFIG, "");
  clearMappingSettings();
}

class mapping_apply : public testing::Test {
protected:
  void SetUp() override {
    clearMappingSettings();
    Path::deleteCacheFile(QStringLiteral("gamecontrollerdb.txt"));
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    stick = std::make_unique<input_test::virtual_pad_t>("Tallowfen Test Stick", 0x7A11, 0x0077,
                                                        SDL_JOYSTICK_TYPE_UNKNOWN, 10, 6, 1);
    ASSERT_TRUE(stick->ok()) << SDL_GetError();
    char text[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(0), text, sizeof text);
    guid = QString::fromLatin1(text);
    log_t::get().clear();
  }
  void TearDown() override {
    stick.reset();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    clearMappingSettings();
    Path::deleteCacheFile(QStringLiteral("gamecontrollerdb.txt"));
  }

  std::unique_ptr<input_test::virtual_pad_t> stick;
  QString guid;
};

TEST_F(mapping_apply, built_in_database_then_saved_mappings) {
  ASSERT_FALSE(SDL_IsGameController(0));
  MappingManager manager;
  manager.addMapping(guid + QLatin1Char(',') + k_StickName + QLatin1Char(',') + k_Bindings);
  manager.addMapping(QStringLiteral("03000000a11f00000310000000000000,Broken"));
  manager.save();
  manager.applyMappings();
  EXPECT_TRUE(log_t::get().contains("Loaded 2 new gamepad mappings"))
      << testing::PrintToString(log_t::get().lines());
  EXPECT_TRUE(log_t::get().contains(
      ("Loaded saved user mapping: " + guid + ",Tallowfen Test Stick").toStdString()));
  EXPECT_TRUE(
      log_t::get().contains("Unable to add mapping: 03000000a11f00000310000000000000,Broken"));
  EXPECT_TRUE(SDL_IsGameController(0));
  // Refused mappings stay saved.
  EXPECT_EQ(storedGuids().size(), 2);
}

TEST_F(mapping_apply, a_cached_database_without_mappings_is_deleted) {
  Path::writeCacheFile(QStringLiteral("gamecontrollerdb.txt"), "# nothing here\nnot a mapping\n");
  MappingManager().applyMappings();
  EXPECT_TRUE(
      log_t::get().contains("0 new mappings found in gamecontrollerdb.txt. Is it corrupt?"));
  EXPECT_FALSE(Path::getCacheFileInfo(QStringLiteral("gamecontrollerdb.txt")).exists());

  // A good cached copy wins over the built-in one.
  log_t::get().clear();
  Path::writeCacheFile(
      QStringLiteral("gamecontrollerdb.txt"),
      (guid + QLatin1Char(',') + k_StickName + QLatin1Char(',') + k_Bindings + QLatin1Char('\n'))
          .toUtf8());
  MappingManager().applyMappings();
  EXPECT_TRUE(log_t::get().contains("Loaded 1 new gamepad mappings"));
  EXPECT_TRUE(SDL_IsGameController(0));
}

TEST_F(mapping_apply, the_same_database_applied_again_is_kept) {
  // As when the interface's navigation is enabled again after a stream.
  Path::writeCacheFile(
      QStringLiteral("gamecontrollerdb.txt"),
      (guid + QLatin1Char(',') + k_StickName + QLatin1Char(',') + k_Bindings + QLatin1Char('\n'))
          .toUtf8());
  MappingManager().applyMappings();
  EXPECT_TRUE(log_t::get().contains("Loaded 1 new gamepad mappings"));
  log_t::get().clear();
  MappingManager().applyMappings();
  EXPECT_TRUE(log_t::get().contains("Loaded 0 new gamepad mappings"))
      << testing::PrintToString(log_t::get().lines());
  EXPECT_FALSE(log_t::get().contains("Is it corrupt?"));
  EXPECT_TRUE(Path::getCacheFileInfo(QStringLiteral("gamecontrollerdb.txt")).exists());

  // A changed file that brings nothing new is still taken for a broken one.
  log_t::get().clear();
  Path::writeCacheFile(QStringLiteral("gamecontrollerdb.txt"), "# nothing here\n");
  MappingManager().applyMappings();
  EXPECT_TRUE(log_t::get().contains("Is it corrupt?"));
  EXPECT_FALSE(Path::getCacheFileInfo(QStringLiteral("gamecontrollerdb.txt")).exists());
}

// One HTTPS request at a time on loopback: its request head is kept, the reply is canned.
class https_server_t : public QObject {
public:
  https_server_t(const QString& dir, int status, QByteArray body)
      : m_Status(status), m_Body(std::move(body)) {
    const QString cert = dir + QStringLiteral("/cert.pem");
    const QString key = dir + QStringLiteral("/key.pem");
    if (!test::kept_certificate("127.0.0.1", key.toStdString(), cert.toStdString(),
                                {"-addext", "subjectAltName=IP:127.0.0.1"})) {
      return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    const auto certs = QSslCertificate::fromPath(cert);
    QFile keyFile(key);
    if (certs.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
      return;
    }
    config.setLocalCertificate(certs.first());
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    m_Server.setSslConfiguration(config);
    QObject::connect(&m_Server, &QTcpServer::pendingConnectionAvailable, this,
                     [this] { accept(); });
    if (!m_Server.listen(QHostAddress::LocalHost, 0)) {
      return;
    }
    // The player trusts this server's certificate for the test's run only.
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    m_SavedClient = client;
    client.addCaCertificates(certs);
    QSslConfiguration::setDefaultConfiguration(client);
    m_Ok = true;
  }
  ~https_server_t() override { QSslConfiguration::setDefaultConfiguration(m_SavedClient); }

  bool ok() const { return m_Ok; }
  QString address() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(m_Server.serverPort());
  }
  const QByteArray& request() const { return m_Request; }
  int requests() const { return m_Requests; }

private:
  void accept() {
    auto* socket = static_cast<QSslSocket*>(m_Server.nextPendingConnection());
    if (socket == nullptr) {
      return;
    }
    QObject::connect(socket, &QSslSocket::readyRead, this, [this, socket] {
      m_Buffer += socket->readAll();
      if (!m_Buffer.contains("\r\n\r\n")) {
        return;
      }
      m_Request = m_Buffer;
      m_Buffer.clear();
      m_Requests++;
      QByteArray reply =
          "HTTP/1.1 " + QByteArray::number(m_Status) + (m_Status == 304 ? " Not Modified" : " OK") +
          "\r\nContent-Length: " + QByteArray::number(m_Status == 304 ? 0 : m_Body.size()) +
          "\r\nConnection: close\r\n\r\n";
      if (m_Status != 304) {
        reply += m_Body;
      }
      socket->write(reply);
      socket->disconnectFromHost();
    });
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
  }

  QSslServer m_Server;
  QSslConfiguration m_SavedClient;
  int m_Status;
  QByteArray m_Body;
  QByteArray m_Buffer;
  QByteArray m_Request;
  int m_Requests = 0;
  bool m_Ok = false;
};

class mapping_fetch : public testing::Test {
protected:
  void SetUp() override {
    Path::deleteCacheFile(QStringLiteral("gamecontrollerdb.txt"));
    log_t::get().clear();
  }
  void TearDown() override {
    QSettings().remove(QStringLiteral("gcmappingservice"));
    Path::deleteCacheFile(QStringLiteral("gamecontrollerdb.txt"));
  }

  // Runs one fetcher until it logs its outcome.
  bool fetch(const QString& service, const char* outcome) {
    QSettings().setValue(QStringLiteral("gcmappingservice"), service);
    auto* fetcher = new MappingFetcher();
    fetcher->start();
    const bool done = QTest::qWaitFor([&] { return log_t::get().contains(outcome); }, 20000);
    delete fetcher;
    return done;
  }

  QTemporaryDir dir;
};

TEST_F(mapping_fetch, a_new_database_is_written_to_the_cache) {
  https_server_t server(dir.path(), 200, "0300,Fetched,a:b0,platform:Linux,\n");
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(fetch(server.address(), "Downloaded updated gamepad mappings"));
  EXPECT_TRUE(
      server.request().startsWith("GET /SDL_GameControllerDB/gamecontrollerdb.txt HTTP/1.1\r\n"))
      << server.request().toStdString();
  EXPECT_FALSE(server.request().toLower().contains("if-modified-since"));
  QFile cached(Path::getCacheFileInfo(QStringLiteral("gamecontrollerdb.txt")).absoluteFilePath());
  ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
  EXPECT_EQ(cached.readAll(), QByteArray("0300,Fetched,a:b0,platform:Linux,\n"));
}

TEST_F(mapping_fetch, the_cache_date_is_asked_and_304_keeps_the_cache) {
  Path::writeCacheFile(QStringLiteral("gamecontrollerdb.txt"), "0300,Cached,a:b0\n");
  const QString path =
      Path::getCacheFileInfo(QStringLiteral("gamecontrollerdb.txt")).absoluteFilePath();
  const utimbuf times{1700000000, 1700000000}; // Tue, 14 Nov 2023 22:13:20 GMT
  ASSERT_EQ(utime(path.toLocal8Bit().constData(), &times), 0);

  https_server_t server(dir.path(), 304, QByteArray());
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(fetch(server.address(), "Gamepad mappings are up to date"));
  EXPECT_TRUE(server.request().contains("If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\r\n"))
      << server.request().toStdString();
  QFile cached(path);
  ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
  EXPECT_EQ(cached.readAll(), QByteArray("0300,Cached,a:b0\n"));
}

TEST_F(mapping_fetch, a_cache_from_the_future_is_deleted_and_an_empty_body_writes_nothing) {
  Path::writeCacheFile(QStringLiteral("gamecontrollerdb.txt"), "0300,Future,a:b0\n");
  const QString path =
      Path::getCacheFileInfo(QStringLiteral("gamecontrollerdb.txt")).absoluteFilePath();
  const auto future = static_cast<time_t>(QDateTime::currentSecsSinceEpoch() + 86400);
  const utimbuf times{future, future};
  ASSERT_EQ(utime(path.toLocal8Bit().constData(), &times), 0);

  https_server_t server(dir.path(), 200, QByteArray());
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(fetch(server.address(), "Downloaded updated gamepad mappings"));
  EXPECT_FALSE(server.request().toLower().contains("if-modified-since"))
      << server.request().toStdString();
  EXPECT_FALSE(QFile::exists(path));
}

TEST_F(mapping_fetch, no_service_no_request_and_only_https) {
  https_server_t server(dir.path(), 200, "0300,Fetched,a:b0\n");
  ASSERT_TRUE(server.ok());
  // Empty by default: nothing is asked.
  QSettings().remove(QStringLiteral("gcmappingservice"));
  {
    MappingFetcher fetcher;
    fetcher.start();
    QTest::qWait(300);
  }
  QString plain = server.address();
  plain.replace(QStringLiteral("https:"), QStringLiteral("http:"));
  EXPECT_TRUE(fetch(plain, "Gamepad mapping download service is not an https:// address"));
  QTest::qWait(300);
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(mapping_fetch, a_failed_download_is_logged) {
  // Nobody listens on port 1: the connection is refused.
  const QString refused = QStringLiteral("https://127.0.0.1:1");
  ASSERT_TRUE(
      fetch(refused, "Failed to download updated gamepad mappings: ConnectionRefusedError"));
}

} // namespace
