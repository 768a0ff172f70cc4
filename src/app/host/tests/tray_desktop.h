#pragma once
// A desktop with a tray for the app under test: a session bus of the test's own with the tray's
// owner on it, a shell, the app's state and menu, and the app's own session connection. Each
// case builds the tray itself.

#include "host/menu.h"
#include "host/tray.h"

#include "core/app_state.h"
#include "shell_fixture.h"
#include "tray_watcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <variant>

class TrayOnTheDesktop : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_bus.ok());
    ASSERT_TRUE(m_fixture.ok());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().c_str(), 1); // the fixture cleared it
    m_watcher = std::make_unique<traytest::watcher_t>(m_bus.address());
    ASSERT_TRUE(m_watcher->owned);
    m_app.emplace(m_fixture.build(m_builder));
    m_app->manage(std::make_shared<core::AppState>());
    m_app_bus = std::make_unique<traytest::held_session_bus_t>();
    ASSERT_TRUE(m_app_bus->ok());
    ASSERT_EQ(host::install_app_menu(*m_app), "");
  }

  // The app's tray, managed by the app; null when it could not be built.
  std::shared_ptr<host::Tray> build_tray() {
    auto built = host::build_tray(*m_app);
    auto* tray = std::get_if<std::shared_ptr<host::Tray>>(&built);
    if (tray == nullptr) {
      return nullptr;
    }
    m_app->manage(*tray);
    return *tray;
  }

  traytest::private_bus_t m_bus;
  shelltest::ShellFixture m_fixture;
  std::unique_ptr<traytest::watcher_t> m_watcher;
  webshell::Builder m_builder;
  std::optional<webshell::App> m_app;
  std::unique_ptr<traytest::held_session_bus_t> m_app_bus;
};
