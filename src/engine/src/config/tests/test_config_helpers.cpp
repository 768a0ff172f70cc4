// The word and profile helpers that the configuration takes from its neighbours: the
// keyboard-as-gamepad profile, the virtual display words, the gamepad kinds, the host name
// choice and the guest limits.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "config/config.h"
#include "config/kbm_profile.h"
#include "platform/macos/host_name.h"
#include "platform/macos/input.h"
#include "config/virtual_display_words.h"

namespace {

using kbm_gamepad::target_e;

TEST(KbmGamepadProfile, BlankTextGivesTheDefaultQuietly) {
  for (const char* text : {"", "  \t\n"}) {
    auto result = kbm_gamepad::parse_profile(text);
    EXPECT_TRUE(result.defaulted);
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(result.map, kbm_gamepad::default_profile());
  }
  const auto& def = kbm_gamepad::default_profile();
  EXPECT_EQ(def['W'], target_e::ls_up);
  EXPECT_EQ(def[0x26], target_e::rs_up); // UP
  EXPECT_EQ(def[0xA0], target_e::b);     // LSHIFT
  EXPECT_EQ(def['F'], target_e::x);      // the letter, not a function key
  EXPECT_EQ(def[0x08], target_e::back);  // BACKSPACE
  EXPECT_EQ(def['1'], target_e::dpad_up);
  EXPECT_EQ(def[0xA2], target_e::ls); // LCTRL
  EXPECT_EQ(def[0x10], target_e::none);
}

TEST(KbmGamepadProfile, EntriesAndWarnings) {
  struct case_t {
    const char* text;
    std::vector<std::pair<int, target_e>> mapped;
    std::vector<std::string> warnings;
    bool defaulted = false;
  };
  const case_t cases[] = {
      {"W=a, w=b",
       {{0x57, target_e::b}},
       {"'w=b' rebinds a key that is already mapped; the last mapping wins"}},
      {"W=ls_up,W", {{0x57, target_e::ls_up}}, {"ignoring 'W': expected key=target"}},
      {"=a, W=a", {{0x57, target_e::a}}, {"ignoring '=a': unknown key"}},
      {"0x41=a, 0x0041 = b",
       {{0x41, target_e::b}},
       {"'0x0041 = b' rebinds a key that is already mapped; the last mapping wins"}},
      {"0x00=a,0xFF=a,0x=a,W=a",
       {{0x57, target_e::a}},
       {"ignoring '0x00=a': unknown key", "ignoring '0xFF=a': unknown key",
        "ignoring '0x=a': unknown key"}},
      {"f1=start, F24=guide, f=x",
       {{0x70, target_e::start}, {0x87, target_e::guide}, {0x46, target_e::x}},
       {}},
      {"F25=start,FOO=start,W=a",
       {{0x57, target_e::a}},
       {"ignoring 'F25=start': unknown key", "ignoring 'FOO=start': unknown key"}},
      {"shift=a, Ralt = Dpad_Left", {{0x10, target_e::a}, {0xA5, target_e::dpad_left}}, {}},
      {",,, ,W=a,,", {{0x57, target_e::a}, {0x41, target_e::none}}, {}},
      {"W=jump, W=none",
       {},
       {"ignoring 'W=jump': unknown gamepad target", "ignoring 'W=none': unknown gamepad target",
        "no valid entries; using the default map"},
       true},
  };
  for (const auto& c : cases) {
    auto result = kbm_gamepad::parse_profile(c.text);
    EXPECT_EQ(result.warnings, c.warnings) << c.text;
    EXPECT_EQ(result.defaulted, c.defaulted) << c.text;
    for (const auto& [key, target] : c.mapped) {
      EXPECT_EQ(result.map[key], target) << c.text << " key " << key;
    }
    if (c.defaulted) {
      EXPECT_EQ(result.map, kbm_gamepad::default_profile()) << c.text;
    } else {
      // Keys no entry names stay unmapped: the default map is not merged in.
      EXPECT_EQ(result.map['S'], target_e::none) << c.text;
    }
  }
}

TEST(VirtualDisplayWords, BothWays) {
  using mode_e = virtual_display::mode_e;
  using driver_e = virtual_display::driver_e;
  const std::pair<const char*, mode_e> modes[] = {
      {"off", mode_e::off},           {"extend", mode_e::extend}, {"private", mode_e::private_},
      {"headless", mode_e::headless}, {"Off", mode_e::headless},  {"", mode_e::headless},
      {"extend ", mode_e::headless},
  };
  for (const auto& [text, mode] : modes) {
    EXPECT_EQ(virtual_display::mode_from_view(text), mode) << text;
  }
  const std::pair<const char*, driver_e> drivers[] = {
      {"tallowfen", driver_e::tallowfen}, {"sudovda", driver_e::sudovda},
      {"mttvdd", driver_e::mttvdd},       {"SudoVDA", driver_e::automatic},
      {"auto", driver_e::automatic},
  };
  for (const auto& [text, driver] : drivers) {
    EXPECT_EQ(virtual_display::driver_from_view(text), driver) << text;
  }
  for (auto mode : {mode_e::off, mode_e::headless, mode_e::extend, mode_e::private_}) {
    EXPECT_EQ(virtual_display::mode_from_view(virtual_display::to_string(mode)), mode);
  }
  for (auto driver :
       {driver_e::automatic, driver_e::tallowfen, driver_e::sudovda, driver_e::mttvdd}) {
    EXPECT_EQ(virtual_display::driver_from_view(virtual_display::to_string(driver)), driver);
  }
}

TEST(HostName, PreferredName) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"  Studio Mac \t", "host", "Studio Mac"},
      {"Studio.local", "host", "Studio.local"},
      {"", "word.LOCAL\n", "word"},
      {" \n", "box.local", "box"},
      {"", ".local", ".local"},
      {"", "x.local", "x"},
      {"", "  ", "Kestrove"},
      {"", "", "Kestrove"},
  };
  for (const auto& [computer, host, expected] : cases) {
    EXPECT_EQ(platf::macos::preferred_host_name(computer, host), expected)
        << computer << "|" << host;
  }
}

TEST(GamepadKinds, StaticListAndOptionNames) {
  const auto& list = platf::supported_gamepads(nullptr);
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[0].name, "auto");
  EXPECT_TRUE(list[0].enabled);
  EXPECT_EQ(config::get_supported_gamepad_options(),
            (std::vector<std::string_view>{"auto", "generic", "x360", "xone", "xseries", "ds4",
                                           "ds5", "switch"}));
}

TEST(GuestLimits, AcceptedValues) {
  for (int h : {0, 720, 1080, 1440, 2160}) {
    EXPECT_TRUE(config::is_guest_max_height(h)) << h;
  }
  for (int h : {-1, 480, 900, 4320}) {
    EXPECT_FALSE(config::is_guest_max_height(h)) << h;
  }
  for (int f : {0, 30, 60, 120, 144}) {
    EXPECT_TRUE(config::is_guest_max_fps(f)) << f;
  }
  for (int f : {24, 90, 240}) {
    EXPECT_FALSE(config::is_guest_max_fps(f)) << f;
  }
}

TEST(DesktopApp, InstalledInFolder) {
  auto folder =
      std::filesystem::temp_directory_path() / ("tf-desktop-app-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  EXPECT_FALSE(config::desktop_app_installed_in(folder.string()));
  std::ofstream{folder / "Tallowfen.exe"} << "x";
  EXPECT_TRUE(config::desktop_app_installed_in(folder.string()));
  EXPECT_FALSE(config::desktop_app_installed_in(""));
  EXPECT_FALSE(config::desktop_app_owns_tray());
  std::filesystem::remove_all(folder);
}

} // namespace
