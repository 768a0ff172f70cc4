// Share sources: the rules on programs, app names and window ids as tables, and the displays
// offered from a real X server's RandR outputs and from the display stand-in's scripted ones.
#include <gtest/gtest.h>

#include <QuartzDisplayServices/macsim_display_backend.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/config.h"
#include "display/display_device.h"
#include "viewer/webrtc_sources.h"
#include "x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace webrtc_sources;

TEST(webrtc_sources, hidden_programs) {
  struct case_t {
    const char* name;
    bool hidden;
  };
  const case_t cases[] = {
      {"explorer.exe", true},
      {"Explorer.EXE", true},
      {"explorer", false},
      {"C:\\Windows\\explorer.exe", false},
      {"/usr/bin/explorer.exe", false},
      {"explorer.exe ", false},
      {"NVIDIA Overlay.exe", true},
      {"gamebar.exe", true},
      {"tallowfen-app.exe", true},
      {"brindlow.exe", true},
      // The product's programs on this platform carry no suffix.
      {"tallowfen-app", true},
      {"Tallowfen", true},
      {"brindlow", true},
      {"tallowfen-link-client", true},
      {"tallowfen-engine", true},
      {"tallowfen-engine.exe", false},
      {"tallowfen-player", false},
      {"fernhollow", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_hidden_program(c.name), c.hidden) << '"' << c.name << '"';
  }
}

TEST(webrtc_sources, app_display_names) {
  struct case_t {
    const char* name;
    const char* fallback;
    const char* want;
  };
  const case_t cases[] = {
      {"  Fernhollow \t", "App", "Fernhollow"},
      {"Thistle Down", "App", "Thistle Down"},
      {"   ", "App", "App"},
      {"\n\r\v\f", " Fallback ", " Fallback "},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_display_name(c.name, c.fallback), c.want) << '"' << c.name << '"';
  }
}

TEST(webrtc_sources, approved_apps) {
  using list_t = std::vector<std::string>;
  struct case_t {
    list_t approved;
    std::optional<std::string> program;
    bool want;
  };
  const std::vector<case_t> cases{
      {{"MyGame"}, "mygame", true},
      {{"MyGame"}, "MYGAME", true},
      {{"Other", "MyGame"}, "mygame", true},
      {{"MyGame"}, "mygame.app", false},
      {{"MyGame"}, " mygame", false},
      {{"MyGame"}, "", false},
      {{"MyGame"}, std::nullopt, true},
      {{}, "anything", true},
      {{}, "", true},
      {{""}, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_approved(c.approved, c.program), c.want)
        << (c.program ? '"' + *c.program + '"' : "no program") << " against " << c.approved.size()
        << " entries";
  }
}

TEST(webrtc_sources, window_ids) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  struct case_t {
    const char* text;
    std::optional<std::uint64_t> want;
  };
  const case_t cases[] = {
      {"1", 1},
      {"42", 42},
      {"4294967296", 4294967296u},
      {"18446744073709551615", max},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"100000000000000000000", std::nullopt}, // 21 digits
      {"0", std::nullopt},
      {"0123", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_window_id(c.text), c.want) << '"' << c.text << '"';
  }
}

// The display service over whichever display system is installed, with its state in a
// folder of the test's own.
class display_service_t {
public:
  display_service_t() {
    std::string pattern = (fs::temp_directory_path() / "tf-share-sources-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      m_dir = pattern;
      m_guard = display_device::init(m_dir / "display_device.state", config::video);
    }
  }
  ~display_service_t() {
    m_guard.reset();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  display_service_t(const display_service_t&) = delete;
  display_service_t& operator=(const display_service_t&) = delete;

  bool ok() const { return m_guard != nullptr; }

private:
  fs::path m_dir;
  std::unique_ptr<platf::deinit_t> m_guard;
};

class x_displays : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(session.ok()) << session.error();
    backend = macsim::display::makeXBackend(session.display());
    ASSERT_TRUE(backend) << "no RandR on " << session.display();
    macsim::display::setBackend(backend);
  }
  void TearDown() override { macsim::display::setBackend(nullptr); }

  std::string xrandr(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    return session.run(argv).output;
  }

  tf::testsupport::x_session_t session{{.width = 1920, .height = 1080, .window_manager = false}};
  std::shared_ptr<macsim::display::backend_t> backend;
};

TEST_F(x_displays, an_output_is_offered_with_its_mode_until_it_is_switched_off) {
  display_service_t service;
  ASSERT_TRUE(service.ok());

  auto displays = list_displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_FALSE(displays[0].id.empty());
  EXPECT_FALSE(displays[0].display_name.empty());
  // No EDID: the screen goes by the X server's name for its output, not by its number.
  EXPECT_EQ(displays[0].name, "screen");
  EXPECT_NE(displays[0].name, displays[0].display_name);
  EXPECT_EQ(displays[0].width, 1920u);
  EXPECT_EQ(displays[0].height, 1080u);
  EXPECT_TRUE(displays[0].primary);

  xrandr({"--newmode", "1280x720_60", "74.50", "1280", "1344", "1472", "1664", "720", "723", "728",
          "748", "-hsync", "+vsync"});
  xrandr({"--addmode", "screen", "1280x720_60"});
  xrandr({"--output", "screen", "--mode", "1280x720_60"});
  displays = list_displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].width, 1280u);
  EXPECT_EQ(displays[0].height, 720u);
  const auto id = displays[0].id;

  // Switched off, the output stays connected but has no mode: nothing to capture.
  xrandr({"--output", "screen", "--off"});
  ASSERT_EQ(xrandr({"--current"}).find("screen connected 1280x720"), std::string::npos)
      << "the output did not switch off";
  EXPECT_TRUE(list_displays().empty());

  xrandr({"--output", "screen", "--mode", "1280x720_60"});
  displays = list_displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].id, id);
}

TEST(webrtc_sources, displays_without_a_mode_are_not_offered) {
  auto system = std::make_shared<macsim::display::fake_backend_t>();
  const auto add = [&](std::uint32_t id, bool main, bool active, std::size_t width,
                       std::size_t height) {
    macsim::display::fake_backend_t::display_t d;
    d.id = id;
    d.main = main;
    d.active = active;
    d.x = id == 1 ? 0.0 : 4000.0;
    d.modes = {{1, width, height, width, height, 60.0, true}};
    d.current_mode = 1;
    system->addDisplay(d);
  };
  add(1, true, true, 2560, 1440);
  add(2, false, false, 1920, 1080); // switched off
  add(3, false, true, 1280, 1024);
  macsim::display::setBackend(system);
  {
    display_service_t service;
    ASSERT_TRUE(service.ok());
    const auto displays = list_displays();
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].display_name, "1");
    EXPECT_EQ(displays[0].width, 2560u);
    EXPECT_EQ(displays[0].height, 1440u);
    EXPECT_TRUE(displays[0].primary);
    EXPECT_EQ(displays[1].display_name, "3");
    EXPECT_EQ(displays[1].width, 1280u);
    EXPECT_EQ(displays[1].height, 1024u);
    EXPECT_FALSE(displays[1].primary);
    EXPECT_NE(displays[0].id, displays[1].id);
  }
  macsim::display::setBackend(nullptr);
}

TEST(webrtc_sources, no_display_service_offers_nothing) {
  EXPECT_TRUE(list_displays().empty());
}

} // namespace
