#include "host/menu.h"

#include "Cocoa/NSMenu.h"

namespace host {

std::shared_ptr<NSMenu> app_menu() {
  auto app = std::make_shared<NSMenu>("Kestrove");
  app->addItem(NSMenuItem::standardItem(NSStandardItem::about, "About Kestrove"));
  app->addItem(NSMenuItem::separatorItem());
  app->addItem(NSMenuItem::item(open_settings_id, "Settings\u2026", "CmdOrCtrl+,"));
  app->addItem(NSMenuItem::separatorItem());
  app->addItem(NSMenuItem::standardItem(NSStandardItem::hide));
  app->addItem(NSMenuItem::standardItem(NSStandardItem::hideOthers));
  app->addItem(NSMenuItem::standardItem(NSStandardItem::showAll));
  app->addItem(NSMenuItem::separatorItem());
  app->addItem(NSMenuItem::standardItem(NSStandardItem::quit, "Quit Kestrove"));

  auto edit = std::make_shared<NSMenu>("Edit");
  edit->addItem(NSMenuItem::standardItem(NSStandardItem::undo));
  edit->addItem(NSMenuItem::standardItem(NSStandardItem::redo));
  edit->addItem(NSMenuItem::separatorItem());
  edit->addItem(NSMenuItem::standardItem(NSStandardItem::cut));
  edit->addItem(NSMenuItem::standardItem(NSStandardItem::copy));
  edit->addItem(NSMenuItem::standardItem(NSStandardItem::paste));
  edit->addItem(NSMenuItem::standardItem(NSStandardItem::selectAll));

  auto view = std::make_shared<NSMenu>("View");
  view->addItem(NSMenuItem::item(toggle_fullscreen_id, "Toggle Full Screen", "F11"));

  auto window = std::make_shared<NSMenu>("Window");
  window->addItem(NSMenuItem::standardItem(NSStandardItem::minimize));
  window->addItem(NSMenuItem::item(close_window_id, "Close Window"));

  auto bar = std::make_shared<NSMenu>();
  bar->addItem(NSMenuItem::submenuItem("Kestrove", app));
  bar->addItem(NSMenuItem::submenuItem("Edit", edit));
  bar->addItem(NSMenuItem::submenuItem("View", view));
  bar->addItem(NSMenuItem::submenuItem("Window", window));
  return bar;
}

std::string install_app_menu(const webshell::App& app) {
  macsim::cocoa::ApplicationInfo info;
  info.name = app.context().product_name;
  info.version = app.context().version;
  // The menu outlives nothing it points at: it holds the application weakly.
  std::weak_ptr<webshell::detail::core_t> weak = app.core();
  info.terminate = [weak] {
    if (auto alive = weak.lock()) {
      webshell::App{alive}.exit(0);
    }
  };
  return macsim::cocoa::set_main_menu(
      app_menu(),
      [weak](const std::string& id) {
        if (auto alive = weak.lock()) {
          webshell::App{alive}.dispatch_menu_event(id);
        }
      },
      std::move(info));
}

} // namespace host
