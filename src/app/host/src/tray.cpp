#include "host/tray.h"

#include "Cocoa/NSMenu.h"
#include "Cocoa/NSStatusItem.h"
#include "core/windows.h"
#include "logging/logging.h"
#include "webshell/plugins.h"

#include <array>
#include <cstddef>

namespace host {
namespace detail {
extern const unsigned char tray_png_0[], tray_png_1[], tray_png_2[], tray_png_3[], tray_png_4[];
extern const std::size_t tray_png_0_size, tray_png_1_size, tray_png_2_size, tray_png_3_size,
    tray_png_4_size;
} // namespace detail

namespace {

const logging::Logger logger{"host"};

std::string bytes(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Launch at login as the facility reports it; none when it cannot tell.
std::optional<bool> autostart_on(const webshell::App& app) {
  const auto facility = app.plugin<webshell::Autostart>();
  if (!facility) {
    return std::nullopt;
  }
  auto answer = facility->is_enabled();
  if (!answer) {
    return std::nullopt;
  }
  return *answer.value;
}

void open_main_and_run(const webshell::App& app, const std::string& script) {
  core::show_main_window(app);
  if (auto window = app.get_window(core::main_label)) {
    window->eval(script);
  }
}

void switch_autostart(const webshell::App& app) {
  const auto facility = app.plugin<webshell::Autostart>();
  std::string error = "the launch-at-login facility is missing";
  if (facility) {
    error = autostart_on(app).value_or(false) ? facility->disable() : facility->enable();
  }
  if (!error.empty()) {
    logger.warn("autostart: " + error);
  }
  sync_autostart_item(app);
}

} // namespace

void sync_autostart_item(const webshell::App& app) {
  const auto tray = app.state<Tray>();
  if (!tray || !tray->autostart) {
    return;
  }
  const bool on = autostart_on(app).value_or(false);
  app.run_on_main([item = tray->autostart, on] { item->setState(on); });
}

const std::string& tray_image(std::uint8_t state) {
  static const std::array<std::string, 5> images{
      bytes(detail::tray_png_0, detail::tray_png_0_size),
      bytes(detail::tray_png_1, detail::tray_png_1_size),
      bytes(detail::tray_png_2, detail::tray_png_2_size),
      bytes(detail::tray_png_3, detail::tray_png_3_size),
      bytes(detail::tray_png_4, detail::tray_png_4_size)};
  return images[state < 4 ? state : 4];
}

TrayMenu tray_menu(bool autostart_on) {
  auto tray = std::make_shared<Tray>();
  tray->live = NSMenuItem::item("live", "Not sharing");
  tray->stop = NSMenuItem::item("stop", "Stop sharing");
  tray->rewind_clear = NSMenuItem::item("rewind_clear", "Clear rewind");
  tray->rewind_clip = NSMenuItem::item("rewind_clip", "Clip last 30 s");
  tray->waiting = NSMenuItem::item("waiting", "Nobody waiting");
  tray->hosting = NSMenuItem::item("hosting", "Turn hosting off");
  tray->invite = NSMenuItem::item("invite", "Copy share link");
  tray->autostart = NSMenuItem::checkItem("autostart", "Open at login", autostart_on);
  for (const auto& off : {tray->stop, tray->rewind_clear, tray->rewind_clip, tray->waiting,
                          tray->hosting, tray->invite}) {
    off->setEnabled(false);
  }
  auto menu = std::make_shared<NSMenu>();
  menu->addItem(tray->live);
  menu->addItem(tray->stop);
  menu->addItem(tray->rewind_clear);
  menu->addItem(tray->rewind_clip);
  menu->addItem(NSMenuItem::separatorItem());
  menu->addItem(NSMenuItem::item("open", "Open Kestrove"));
  menu->addItem(tray->waiting);
  menu->addItem(NSMenuItem::separatorItem());
  menu->addItem(tray->hosting);
  menu->addItem(tray->invite);
  menu->addItem(NSMenuItem::separatorItem());
  menu->addItem(NSMenuItem::item("join", "Join with a link or ID\u2026"));
  menu->addItem(tray->autostart);
  menu->addItem(NSMenuItem::separatorItem());
  menu->addItem(NSMenuItem::item("quit", "Quit Kestrove"));
  return {std::move(menu), std::move(tray)};
}

std::variant<std::shared_ptr<Tray>, std::string> build_tray(const webshell::App& app) {
  auto [menu, tray] = tray_menu(autostart_on(app).value_or(false));
  const auto image = NSImage::imageWithData(tray_image(tray_start_state));
  if (!image) {
    return std::string{"the tray picture is not an image"};
  }
  // The tray is kept in the application's states: it holds the application weakly.
  std::weak_ptr<webshell::detail::core_t> weak = app.core();
  auto made = NSStatusItem::create(tray_id, *image, tray_tooltip, std::move(menu),
                                   [weak](const std::string& id) {
                                     if (auto alive = weak.lock()) {
                                       const webshell::App app{alive};
                                       app.dispatch_menu_event(id);
                                       on_tray_menu_event(app, id);
                                     }
                                   });
  if (auto* error = std::get_if<std::string>(&made)) {
    return std::move(*error);
  }
  tray->icon = std::get<std::shared_ptr<NSStatusItem>>(std::move(made));
  return tray;
}

void on_tray_menu_event(const webshell::App& app, const std::string& id) {
  if (id == "live") {
    const auto tray = app.state<Tray>();
    if (tray && tray->status().icon_state == tray_live_state) {
      open_main_and_run(
          app, "window.tallowfen && window.tallowfen.openLive && window.tallowfen.openLive()");
    } else {
      core::show_main_window(app);
    }
  } else if (id == "open" || id == "waiting") {
    core::show_main_window(app);
  } else if (id == "join") {
    open_main_and_run(app, "window.tallowfen && window.tallowfen.focusJoin()");
  } else if (id == "autostart") {
    switch_autostart(app);
  } else if (id == "quit") {
    app.exit(0);
  } else if (id == "stop" || id == "rewind_clear" || id == "rewind_clip" || id == "hosting" ||
             id == "invite") {
    // Stopping, rewind, hosting and the share link are the engine link's tasks; until they
    // land these entries stay disabled and a stray activation does nothing.
    logger.info("tray: " + id + " is not available yet");
  }
}

} // namespace host
