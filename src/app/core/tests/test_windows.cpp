// The app's own windows under Xvfb: the panel with the engine's pages through tfhost (a
// Python HTTPS server stands in for the engine's administration port), and the main window
// when there is no engine link.

#include "core/app_state.h"
#include "core/files.h"
#include "core/protocols.h"
#include "core/windows.h"
#include "engine/engine.h"
#include "https_peer.h"
#include "shell_fixture.h"
#include "thumbnail/thumbnail.h"
#include "tls/tls.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(AppWindows, ThePanelShowsTheEnginesPagesWithTheToken) {
  test::temp_dir_t dir;
  const auto cert = apptest::make_certificate(dir.path(), "engine");
  apptest::https_peer_t engine(dir.path(), "engine");
  ASSERT_TRUE(engine.ok());

  shelltest::ShellFixture fixture;
  ASSERT_TRUE(fixture.ok());
  fixture.pages["/index.html"] = "<!doctype html><title>Kestrove</title><p>main</p>";
  webshell::Builder builder;
  builder.register_asynchronous_uri_scheme_protocol("tfhost", core::handle_host_request);
  auto app = fixture.build(builder);
  auto state = std::make_shared<core::AppState>();
  app.manage(state);
  app.manage(std::make_shared<thumbnail::Cache>());

  // No engine link: the supervisor is woken and the main window shown instead.
  core::open_host_panel(app);
  EXPECT_TRUE(app.get_window(core::main_label));
  EXPECT_FALSE(app.get_window(core::panel_label));
  EXPECT_TRUE(state->engine_wake.wait_for(0ms));

  const std::string token(64, 'c');
  state->set_engine(std::make_shared<engine::Engine>(engine.port(), dir.path() / "token",
                                                     tls::pinned_client(cert), token));
  core::open_host_panel(app);
  auto panel = app.get_window(core::panel_label);
  ASSERT_TRUE(panel);
  ASSERT_TRUE(shelltest::pump_until([&] {
    return shelltest::eval(*panel, "return document.body ? document.body.innerText : ''")
               .json.value_or("")
               .find("/tallowfen") != std::string::npos;
  }));
  const auto text = shelltest::eval(*panel, "return document.body.innerText").json.value_or("");
  EXPECT_NE(text.find(token), std::string::npos) << text; // the engine saw the app token
  EXPECT_EQ(shelltest::eval(*panel, "return location.href").json, "\"tfhost://localhost/tallowfen\"");
  const auto size = panel->inner_size();
  ASSERT_TRUE(size);
  // The test desktop is shorter than the panel: the window manager may trim its height.
  EXPECT_EQ(size->first, 1200);
  EXPECT_GE(size->second, 560);

  // The panel is revealed, not built again.
  core::open_host_panel(app);
  EXPECT_EQ(app.windows().size(), 2u);
}

} // namespace
