// The app-cover cache against our engine: covers come from the paired engine's "appasset" as
// PNG files in a folder per host UUID, are read back with ImageMagick, and go with their host.

#include "boxartmanager.h"
#include "engine_tasks_fixture.h"
#include "nvhttp.h"
#include "path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

using namespace tasks_test;

namespace {

struct Completion {
  NvComputer* computer;
  NvApp app;
  QUrl image;
};

// What ImageMagick makes of a file: its format and size ("PNG 64x64"), empty when unreadable.
std::string identify(const QString& path)
{
  const tp_test::RunResult result = tp_test::run({"identify", "-format", "%m %wx%h", path.toStdString()});
  return result.status == 0 ? result.out : std::string();
}

QStringList entriesOf(const QString& folder)
{
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

class BoxArtCache : public EngineTasks {
protected:
  void SetUp() override
  {
    EngineTasks::SetUp();
    m_SavedCacheDir = Path::s_BoxArtCacheDir;
    m_Cache = QString::fromStdString(m_Home.file("cache/boxart"));
    Path::s_BoxArtCacheDir = m_Cache;
  }

  void TearDown() override
  {
    EngineTasks::TearDown();
    Path::s_BoxArtCacheDir = m_SavedCacheDir;
  }

  // The engine added and paired, with its apps as the engine lists them.
  NvComputer* pairedEngine()
  {
    NvComputer* computer = addEngine();
    if (computer == nullptr) {
      return nullptr;
    }
    const QString pin = m_Manager.generatePinString();
    EXPECT_EQ(pair(computer, pin, pin.toStdString()), "");
    NvHTTP http(computer);
    m_Apps = http.getAppList();
    EXPECT_EQ(m_Apps.size(), 2);
    return computer;
  }

  static QString uuidOf(NvComputer* computer)
  {
    QReadLocker locker(&computer->lock);
    return computer->uuid;
  }

  QString coverPath(const QString& uuid, int appId) const
  {
    return m_Cache + QLatin1Char('/') + uuid + QLatin1Char('/') + QString::number(appId) + QStringLiteral(".png");
  }

  // Records every announced cover of the manager.
  void watch(BoxArtManager& manager)
  {
    QObject::connect(&manager, &BoxArtManager::boxArtLoadComplete, &manager,
                     [this](NvComputer* computer, const NvApp& app, const QUrl& image) {
                       m_Loaded.append({computer, app, image});
                     });
  }

  tp_test::TempDir m_Home;
  QString m_Cache;
  QString m_SavedCacheDir;
  QList<NvApp> m_Apps;
  QList<Completion> m_Loaded;
};

} // namespace

TEST_F(BoxArtCache, CoversOfAPairedHostAreDownloadedOncePerAppAsPngFilesOfItsFolder)
{
  NvComputer* computer = pairedEngine();
  ASSERT_NE(computer, nullptr);
  ASSERT_EQ(m_Apps.size(), 2);
  const QString uuid = uuidOf(computer);
  ASSERT_TRUE(BoxArtManager::isCacheableUuid(uuid)) << uuid.toStdString();

  BoxArtManager manager;
  watch(manager);
  EXPECT_TRUE(QFileInfo(m_Cache).isDir());
  for (NvApp& app : m_Apps) {
    EXPECT_EQ(manager.loadBoxArt(computer, app), QUrl(QStringLiteral("qrc:/res/no_app_image.png")));
  }
  ASSERT_TRUE(waitUntil([&] { return m_Loaded.size() == 2; })) << m_Engine.output();
  runEventsFor(200);
  ASSERT_EQ(m_Loaded.size(), 2);

  QStringList expected;
  for (const NvApp& app : m_Apps) {
    expected.append(QString::number(app.id) + QStringLiteral(".png"));
    const auto it = std::find_if(m_Loaded.cbegin(), m_Loaded.cend(), [&](const Completion& c) { return c.app == app; });
    ASSERT_NE(it, m_Loaded.cend()) << app.name.toStdString();
    EXPECT_EQ(it->computer, computer);
    EXPECT_EQ(it->image, QUrl::fromLocalFile(coverPath(uuid, app.id)));
    EXPECT_EQ(identify(coverPath(uuid, app.id)).rfind("PNG ", 0), 0u) << coverPath(uuid, app.id).toStdString();
    // Cached now: answered from the file, no second download.
    NvApp copy = app;
    EXPECT_EQ(manager.loadBoxArt(computer, copy), QUrl::fromLocalFile(coverPath(uuid, app.id)));
  }
  expected.sort();
  EXPECT_EQ(entriesOf(m_Cache + QLatin1Char('/') + uuid), expected);
  runEventsFor(300);
  EXPECT_EQ(m_Loaded.size(), 2);

  // An empty file is no cover: the placeholder again, and a fresh download fills it.
  {
    QFile truncated(coverPath(uuid, m_Apps[0].id));
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly | QIODevice::Truncate));
  }
  ASSERT_EQ(QFileInfo(coverPath(uuid, m_Apps[0].id)).size(), 0);
  EXPECT_EQ(manager.loadBoxArt(computer, m_Apps[0]), BoxArtManager::placeholderUrl());
  ASSERT_TRUE(waitUntil([&] { return m_Loaded.size() == 3; }));
  EXPECT_EQ(m_Loaded.last().app, m_Apps[0]);
  EXPECT_EQ(identify(coverPath(uuid, m_Apps[0].id)).rfind("PNG ", 0), 0u);
}

TEST_F(BoxArtCache, DeletingAHostRemovesItsCoversAndNoOtherHostsEvenForEqualAppIds)
{
  NvComputer* computer = pairedEngine();
  ASSERT_NE(computer, nullptr);
  ASSERT_EQ(m_Apps.size(), 2);
  const QString uuid = uuidOf(computer);

  // A second host that serves the same apps under a UUID of its own.
  NvComputer other(*computer);
  other.uuid = QStringLiteral("0d5e2c7a-91f4-4b1e-a3c2-77e0b9d41f06");
  // A host that never got a folder.
  NvComputer bare;
  bare.uuid = QStringLiteral("5f3a0c1e-0000-4000-8000-00000000beef");

  BoxArtManager manager;
  watch(manager);
  for (NvApp& app : m_Apps) {
    manager.loadBoxArt(computer, app);
    manager.loadBoxArt(&other, app);
  }
  ASSERT_TRUE(waitUntil([&] { return m_Loaded.size() == 4; })) << m_Engine.output();
  for (const NvApp& app : m_Apps) {
    EXPECT_EQ(identify(coverPath(uuid, app.id)).rfind("PNG ", 0), 0u);
    EXPECT_EQ(identify(coverPath(other.uuid, app.id)).rfind("PNG ", 0), 0u);
  }

  BoxArtManager::deleteBoxArt(&bare);
  EXPECT_FALSE(QFileInfo::exists(m_Cache + QLatin1Char('/') + bare.uuid));
  EXPECT_EQ(entriesOf(m_Cache).size(), 2);

  // The host list's deletion takes the host's covers with it.
  m_Manager.deleteHost(computer);
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(entriesOf(m_Cache), QStringList{other.uuid});
  EXPECT_EQ(entriesOf(m_Cache + QLatin1Char('/') + other.uuid).size(), 2);
}

TEST_F(BoxArtCache, AnUnpairedHostGetsOneEmptyCompletionAfterTheRetryAndNoAnnouncement)
{
  NvComputer* computer = addEngine();
  ASSERT_NE(computer, nullptr);
  ASSERT_TRUE(pinnedOf(computer).isNull());
  const QString uuid = uuidOf(computer);
  NvApp app;
  app.id = 1;
  app.name = QStringLiteral("Desktop");

  BoxArtManager manager;
  watch(manager);
  QList<QUrl> fetched;
  // Started as the manager starts its own, with the same hand-over to its slot.
  auto* task = new NetworkBoxArtLoadTask(&manager, computer, app);
  QObject::connect(task, &NetworkBoxArtLoadTask::boxArtFetchCompleted, &manager,
                   [&](NvComputer* host, const NvApp& done, const QUrl& image) {
                     EXPECT_EQ(host, computer);
                     EXPECT_EQ(done, app);
                     fetched.append(image);
                   });
  QObject::connect(task, &NetworkBoxArtLoadTask::boxArtFetchCompleted, &manager,
                   &BoxArtManager::handleBoxArtLoadComplete);
  QThreadPool pool;
  pool.start(task);
  ASSERT_TRUE(waitUntil([&] { return !fetched.isEmpty(); }));
  runEventsFor(300);
  EXPECT_EQ(fetched, QList<QUrl>{QUrl()});
  EXPECT_TRUE(m_Loaded.isEmpty());

  // The folder is made on asking even though no cover is ever stored.
  EXPECT_EQ(manager.loadBoxArt(computer, app), BoxArtManager::placeholderUrl());
  pool.waitForDone();
  EXPECT_TRUE(QFileInfo(m_Cache + QLatin1Char('/') + uuid).isDir());
  EXPECT_TRUE(entriesOf(m_Cache + QLatin1Char('/') + uuid).isEmpty());
}

TEST_F(BoxArtCache, ConcurrentDownloadsOfOneAppLeaveOneWholeFileAndNothingAside)
{
  NvComputer* computer = pairedEngine();
  ASSERT_NE(computer, nullptr);
  ASSERT_EQ(m_Apps.size(), 2);
  const QString uuid = uuidOf(computer);
  const QImage served = NvHTTP(computer).getBoxArt(m_Apps[1].id);
  ASSERT_FALSE(served.isNull());

  BoxArtManager manager;
  watch(manager);
  const int downloads = 8;
  for (int i = 0; i < downloads; i++) {
    EXPECT_EQ(manager.loadBoxArt(computer, m_Apps[1]), BoxArtManager::placeholderUrl());
  }
  ASSERT_TRUE(waitUntil([&] { return m_Loaded.size() == downloads; })) << m_Engine.output();

  const QString path = coverPath(uuid, m_Apps[1].id);
  EXPECT_EQ(entriesOf(m_Cache + QLatin1Char('/') + uuid), QStringList{QString::number(m_Apps[1].id) + ".png"});
  EXPECT_EQ(identify(path), "PNG " + std::to_string(served.width()) + "x" + std::to_string(served.height()));
  EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_ARGB32), served.convertToFormat(QImage::Format_ARGB32));
}

TEST_F(BoxArtCache, ATaskOutlivingItsHostRecordDownloadsFromWhatItCopiedButNotIntoADeletedHost)
{
  NvComputer* computer = pairedEngine();
  ASSERT_NE(computer, nullptr);
  ASSERT_EQ(m_Apps.size(), 2);
  const QString uuid = uuidOf(computer);

  BoxArtManager manager;
  // Made as a load makes it before starting the task.
  manager.getFilePathForBoxArt(computer, m_Apps[0].id);
  auto* record = new NvComputer(*computer);
  NetworkBoxArtLoadTask task(&manager, record, m_Apps[0]);
  task.setAutoDelete(false);
  QList<QUrl> fetched;
  QObject::connect(&task, &NetworkBoxArtLoadTask::boxArtFetchCompleted, &manager,
                   [&](NvComputer* host, const NvApp&, const QUrl& image) {
                     EXPECT_EQ(host, record); // named only, never read
                     fetched.append(image);
                   },
                   Qt::DirectConnection);
  // Freed as the host list frees a deleted host; the sanitizer reports any later read.
  delete record;
  task.run();
  ASSERT_EQ(fetched.size(), 1);
  EXPECT_EQ(fetched[0], QUrl::fromLocalFile(coverPath(uuid, m_Apps[0].id)));
  EXPECT_EQ(identify(coverPath(uuid, m_Apps[0].id)).rfind("PNG ", 0), 0u);

  // A download that ends after its host's covers were deleted stores nothing.
  NvApp second = m_Apps[1];
  auto* late = new NvComputer(*computer);
  NetworkBoxArtLoadTask lateTask(&manager, late, second);
  lateTask.setAutoDelete(false);
  QObject::connect(&lateTask, &NetworkBoxArtLoadTask::boxArtFetchCompleted, &manager,
                   [&](NvComputer*, const NvApp&, const QUrl& image) { fetched.append(image); },
                   Qt::DirectConnection);
  m_Manager.deleteHost(computer);
  QThreadPool::globalInstance()->waitForDone();
  delete late;
  lateTask.run();
  ASSERT_EQ(fetched.size(), 2);
  EXPECT_EQ(fetched[1], QUrl());
  EXPECT_FALSE(QFileInfo::exists(m_Cache + QLatin1Char('/') + uuid));
}

TEST_F(BoxArtCache, AUuidThatIsNotHexAndDashesGetsNoCacheAndRemovesNothing)
{
  BoxArtManager manager;
  watch(manager);
  // Something of the cache's own and beside it, for a UUID that reaches either.
  QDir(m_Cache).mkpath(QStringLiteral("keep"));
  QFile(m_Cache + "/keep/1.png").open(QIODevice::WriteOnly);
  QFile(QString::fromStdString(m_Home.file("cache/beside"))).open(QIODevice::WriteOnly);
  const QStringList cacheBefore = entriesOf(m_Cache);
  const QStringList parentBefore = entriesOf(QString::fromStdString(m_Home.file("cache")));

  for (const char* bad : {"..", "a/b", "", ".", "../boxart", "keep/..", "0d5e 2c7a"}) {
    SCOPED_TRACE(bad);
    NvComputer host;
    host.uuid = QString::fromUtf8(bad);
    host.activeAddress = NvAddress(QStringLiteral("127.0.0.1"), m_Engine.http_port());
    NvApp app;
    app.id = 1;
    EXPECT_FALSE(BoxArtManager::isCacheableUuid(host.uuid));
    EXPECT_EQ(manager.loadBoxArt(&host, app), BoxArtManager::placeholderUrl());
    EXPECT_TRUE(manager.getFilePathForBoxArt(&host, 1).isEmpty());
    EXPECT_TRUE(manager.loadBoxArtFromNetwork(&host, 1).isEmpty());
    BoxArtManager::deleteBoxArt(&host);
    EXPECT_EQ(entriesOf(m_Cache), cacheBefore);
    EXPECT_EQ(entriesOf(QString::fromStdString(m_Home.file("cache"))), parentBefore);
    EXPECT_TRUE(QFileInfo::exists(m_Cache + "/keep/1.png"));
  }
  runEventsFor(300);
  EXPECT_TRUE(m_Loaded.isEmpty());
}
