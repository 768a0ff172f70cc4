// Folders and data files, and the window-system answers that come from the environment.

#include "path.h"
#include "support.h"
#include "wmutils.h"

#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

// Runs with the working folder moved to a fresh folder.
class PathTest : public testing::Test {
protected:
  void SetUp() override
  {
    m_Saved = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(m_Dir.path()));
  }
  void TearDown() override { QDir::setCurrent(m_Saved); }
  tp_test::TempDir m_Dir;
  QString m_Saved;
};

TEST_F(PathTest, PortableModeKeepsEveryFolderUnderTheWorkingFolder)
{
  Path::initialize(true);
  const QString here = QDir::currentPath();
  EXPECT_EQ(Path::getLogDir(), here);
  EXPECT_EQ(Path::s_CacheDir, here + "/cache");
  EXPECT_EQ(Path::getBoxArtCacheDir(), here + "/boxart");
  EXPECT_EQ(Path::getQmlCacheDir(), here + "/qmlcache");
  EXPECT_FALSE(QDir(here + "/cache").exists()); // nothing is created
}

TEST_F(PathTest, NormalModeLogsAndCachesUnderTheUser)
{
  // The logs go to the user's state folder, named as the cache folder is; a relative
  // XDG_STATE_HOME counts as none.
  const QByteArray savedState = qgetenv("XDG_STATE_HOME");
  const QString home = QDir::homePath();
  struct Case {
    const char* state;
    QString logDir;
  };
  for (const Case& c : {Case{"", home + "/.local/state/Tallowfen/Tallowfen Player"},
                        Case{"/srv/den/state", "/srv/den/state/Tallowfen/Tallowfen Player"},
                        Case{"state", home + "/.local/state/Tallowfen/Tallowfen Player"}}) {
    if (*c.state == 0) {
      qunsetenv("XDG_STATE_HOME");
    } else {
      qputenv("XDG_STATE_HOME", c.state);
    }
    Path::initialize(false);
    EXPECT_EQ(Path::getLogDir(), c.logDir) << c.state;
    EXPECT_FALSE(QDir(c.logDir).exists()) << c.state; // nothing is created
  }
  if (savedState.isNull()) {
    qunsetenv("XDG_STATE_HOME");
  } else {
    qputenv("XDG_STATE_HOME", savedState);
  }
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  EXPECT_EQ(Path::s_CacheDir, cache);
  EXPECT_TRUE(cache.startsWith(qEnvironmentVariable("XDG_CACHE_HOME")));
  EXPECT_EQ(Path::getBoxArtCacheDir(), cache + "/boxart");
  EXPECT_EQ(Path::getQmlCacheDir(), cache + "/qmlcache");
}

TEST_F(PathTest, DataFilesPreferTheCacheThenTheWorkingFolderThenTheResources)
{
  Path::initialize(true);
  const QString name = QStringLiteral("gamecontrollerdb.txt");
  EXPECT_EQ(Path::getDataFilePath(name), ":/data/gamecontrollerdb.txt");
  // The program's own built-in database.
  EXPECT_TRUE(Path::readDataFile(name).startsWith("# Kestrove built-in gamepad mappings"));

  tp_test::writeFile(m_Dir.file("gamecontrollerdb.txt"), "working");
  EXPECT_EQ(Path::getDataFilePath(name), QDir::current().absoluteFilePath(name));
  EXPECT_EQ(Path::readDataFile(name), "working");

  // Writing into a cache folder that does not exist yet creates it.
  Path::writeCacheFile(name, "cached");
  EXPECT_EQ(Path::getDataFilePath(name), Path::s_CacheDir + "/" + name);
  EXPECT_EQ(Path::readDataFile(name), "cached");
  EXPECT_TRUE(Path::getCacheFileInfo(name).exists());

  Path::deleteCacheFile(name);
  EXPECT_EQ(Path::readDataFile(name), "working");
}

TEST(WMUtils, EnvironmentAnswers)
{
  struct Case {
    const char* value;
    bool desktop;
    bool slow;
  };
  const Case cases[] = {{nullptr, true, false}, {"0", false, false}, {"1", true, true}, {"no", true, false},
                        {"2", true, true}};
  for (const Case& c : cases) {
    if (c.value) {
      qputenv("HAS_DESKTOP_ENVIRONMENT", c.value);
      qputenv("GL_IS_SLOW", c.value);
    } else {
      qunsetenv("HAS_DESKTOP_ENVIRONMENT");
      qunsetenv("GL_IS_SLOW");
    }
    EXPECT_EQ(WMUtils::isRunningDesktopEnvironment(), c.desktop) << (c.value ? c.value : "unset");
    EXPECT_EQ(WMUtils::isGpuSlow(), c.slow) << (c.value ? c.value : "unset");
  }
  EXPECT_TRUE(WMUtils::isRunningWindowManager());
  EXPECT_FALSE(WMUtils::isRunningWayland());
  EXPECT_TRUE(WMUtils::supportsDesktopGLWithEGL());
  EXPECT_TRUE(WMUtils::getDrmCardOverride().isEmpty());
}

} // namespace
