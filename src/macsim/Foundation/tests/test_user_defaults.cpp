#include "Foundation/NSBundle.h"
#include "Foundation/NSUserDefaults.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class user_defaults : public ::testing::Test {
protected:
  fs::path dir = fs::temp_directory_path() / ("defaults-" + std::to_string(::getpid()));
  fs::path file = dir / "sub" / "engine.json";

  void SetUp() override {
    fs::remove_all(dir);
    setenv("TALLOWFEN_MACSIM_DEFAULTS_FILE", file.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TALLOWFEN_MACSIM_DEFAULTS_FILE");
    unsetenv("TALLOWFEN_MACSIM_BUNDLE_ID");
    fs::remove_all(dir);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in{path};
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(user_defaults, values_survive_in_the_file_and_absent_keys_read_as_zero) {
  auto& defaults = NSUserDefaults::standardUserDefaults();
  EXPECT_EQ(defaults.integerForKey("state"), 0);
  EXPECT_FALSE(defaults.boolForKey("asked"));
  defaults.setInteger(2, "state");
  defaults.setBool(true, "asked");
  EXPECT_EQ(defaults.integerForKey("state"), 2);
  EXPECT_TRUE(defaults.boolForKey("asked"));
  // A key of another type reads as the neutral value.
  EXPECT_EQ(defaults.integerForKey("asked"), 0);
  EXPECT_FALSE(defaults.boolForKey("state"));
  auto text = read(file);
  EXPECT_NE(text.find("\"state\": 2"), std::string::npos) << text;
  defaults.removeObjectForKey("state");
  EXPECT_EQ(defaults.integerForKey("state"), 0);
  EXPECT_TRUE(defaults.boolForKey("asked"));
}

TEST_F(user_defaults, a_damaged_file_reads_empty_and_is_kept_aside) {
  fs::create_directories(file.parent_path());
  std::ofstream{file} << "{not json";
  auto& defaults = NSUserDefaults::standardUserDefaults();
  EXPECT_EQ(defaults.integerForKey("state"), 0);
  defaults.setInteger(1, "state");
  EXPECT_EQ(defaults.integerForKey("state"), 1);
  EXPECT_EQ(read(fs::path{file} += ".corrupt"), "{not json");
}

TEST_F(user_defaults, default_location_follows_home_and_bundle_identifier) {
  unsetenv("TALLOWFEN_MACSIM_DEFAULTS_FILE");
  const char* old_home = std::getenv("HOME");
  std::string saved = old_home ? old_home : "";
  setenv("HOME", dir.c_str(), 1);
  setenv("TALLOWFEN_MACSIM_BUNDLE_ID", "dev.example.engine", 1);
  auto& defaults = NSUserDefaults::standardUserDefaults();
  EXPECT_EQ(defaults.storePath(), dir / ".config/macsim/defaults/dev.example.engine.json");
  EXPECT_EQ(NSBundle::mainBundle().bundleIdentifier(), "dev.example.engine");
  unsetenv("TALLOWFEN_MACSIM_BUNDLE_ID");
  EXPECT_FALSE(NSBundle::mainBundle().bundleIdentifier());
  EXPECT_EQ(defaults.storePath().filename(), "test_macsim_user_defaults.json");
  if (old_home) {
    setenv("HOME", saved.c_str(), 1);
  }
}

} // namespace
