// Runs the configuration tests with HOME in a private folder, so that the application data
// folder they create and fill is never the user's. The records take their defaults before
// main runs, so the process starts itself again with HOME set. The working folder becomes
// the executable folder of a private bundle that holds the engine's assets, as in the engine.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const char* home = std::getenv("TF_CONFIG_TEST_HOME");
  if (!home) {
    char folder[] = "/tmp/tf-config-test-XXXXXX";
    if (!::mkdtemp(folder)) {
      std::perror("mkdtemp");
      return 1;
    }
    ::setenv("HOME", folder, 1);
    ::setenv("TF_CONFIG_TEST_HOME", folder, 1);
    ::execv("/proc/self/exe", argv);
    std::perror("execv");
    return 1;
  }

  const fs::path bundle = fs::path{home} / "bundle";
  fs::create_directories(bundle / "MacOS");
  fs::create_directories(bundle / "Resources");
  fs::copy(TF_ENGINE_ASSETS_SRC, bundle / "Resources" / "assets", fs::copy_options::recursive);
  fs::current_path(bundle / "MacOS");

  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();

  std::error_code ec;
  fs::current_path("/", ec);
  fs::remove_all(home, ec);
  return rc;
}
