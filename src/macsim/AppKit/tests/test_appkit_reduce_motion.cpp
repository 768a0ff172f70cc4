// The reduce-motion preference follows the desktop's animations setting, read from a settings
// file of the test's own so that the user's settings are never touched.

#include <AppKit/NSWorkspace.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(AppKitReduceMotion, TrueWhenTheDesktopAnimationsAreOff) {
  const auto home = std::filesystem::temp_directory_path() / ("tf-reduce-motion-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / "glib-2.0" / "settings");
  std::ofstream(home / "glib-2.0" / "settings" / "keyfile") << "[org/gnome/desktop/interface]\nenable-animations=false\n";
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  setenv("GSETTINGS_BACKEND", "keyfile", 1);
  if (!std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml")) {
    // Without the desktop's settings there is nothing to follow.
    EXPECT_FALSE(NSWorkspace::sharedWorkspace().accessibilityDisplayShouldReduceMotion());
  } else {
    EXPECT_TRUE(NSWorkspace::sharedWorkspace().accessibilityDisplayShouldReduceMotion());
  }
  std::filesystem::remove_all(home);
}

} // namespace
