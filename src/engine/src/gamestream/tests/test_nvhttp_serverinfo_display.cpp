// The display size in /serverinfo before any capture: the primary display the display
// service offers, whichever place it has in the system's order.
#include <filesystem>
#include <memory>

#include <QuartzDisplayServices/macsim_display_backend.h>

#include "config/config.h"
#include "display/display_device.h"
#include "gamestream/nvhttp.h"
#include "gamestream/nvhttp_internal.h"
#include "gamestream/tests/nvhttp_test_support.h"

namespace {

class serverinfo_display : public nvtest::config_fixture_t {
protected:
  void SetUp() override {
    config_fixture_t::SetUp();
    const auto add = [&](std::uint32_t id, bool main, bool active, std::size_t width,
                         std::size_t height) {
      macsim::display::fake_backend_t::display_t d;
      d.id = id;
      d.main = main;
      d.active = active;
      d.x = 3000.0 * (id - 1);
      d.modes = {{1, width, height, width, height, 60.0, true}};
      d.current_mode = 1;
      system->addDisplay(d);
    };
    add(1, false, true, 1920, 1080);
    add(2, false, false, 3840, 2160); // switched off
    add(3, true, true, 2560, 1440);
    macsim::display::setBackend(system);
  }
  void TearDown() override {
    service.reset();
    macsim::display::setBackend(nullptr);
    config_fixture_t::TearDown();
  }

  void start_display_service() {
    service = display_device::init(dir_ / "display_device.state", config::video);
  }

  std::shared_ptr<macsim::display::fake_backend_t> system =
      std::make_shared<macsim::display::fake_backend_t>();
  std::unique_ptr<platf::deinit_t> service;
};

TEST_F(serverinfo_display, the_primary_display_gives_the_size_before_a_capture) {
  // No display service yet: nothing is known, and nothing is claimed.
  EXPECT_FALSE(nvhttp::host_display_info());
  EXPECT_FALSE(nvhttp::serverinfo_tree(false, false, 0, "127.0.0.1", "127.0.0.1")
                   .get_optional<std::uint32_t>("root.TallowfenDisplayWidth"));

  start_display_service();
  const auto info = nvhttp::host_display_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 2560u);
  EXPECT_EQ(info->height, 1440u);
  EXPECT_EQ(info->fps, 0u);
  EXPECT_FALSE(info->hdr);

  const auto tree = nvhttp::serverinfo_tree(false, false, 0, "127.0.0.1", "127.0.0.1");
  EXPECT_EQ(tree.get<std::uint32_t>("root.TallowfenDisplayWidth"), 2560u);
  EXPECT_EQ(tree.get<std::uint32_t>("root.TallowfenDisplayHeight"), 1440u);
  EXPECT_FALSE(tree.get_optional<std::uint32_t>("root.TallowfenDisplayFps"));

  // The primary display switched off: no other display is taken for it.
  system->updateDisplay(3, [](auto& d) { d.active = false; });
  EXPECT_FALSE(nvhttp::host_display_info());
}

} // namespace
