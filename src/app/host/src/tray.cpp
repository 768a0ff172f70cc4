#include "host/tray.h"

#include "Cocoa/NSImage.h"
#include "Cocoa/NSMenu.h"
#include "Cocoa/NSStatusItem.h"
#include "webshell/plugins.h"

#include <array>
#include <cstddef>
#include <vector>

namespace host {
namespace detail {
extern const unsigned char tray_png_0[], tray_png_1[], tray_png_2[], tray_png_3[], tray_png_4[];
extern const std::size_t tray_png_0_size, tray_png_1_size, tray_png_2_size, tray_png_3_size,
    tray_png_4_size;
} // namespace detail

namespace {

std::string bytes(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// "Live · 1 person", "2 people": the count with its noun.
std::string people(std::uint32_t count) {
  return count == 1 ? "1 person" : std::to_string(count) + " people";
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

} // namespace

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

std::string tray_suffix(const TickSummary& summary) {
  std::string suffix;
  if (summary.in_control) {
    suffix += " \u00b7 " + *summary.in_control + " has control";
  }
  if (summary.recording) {
    suffix += " \u00b7 Recording";
  }
  return suffix;
}

TrayModel tray_model(const TickSummary& s, bool can_start) {
  TrayModel model;
  model.hosting_enabled = can_start || (s.ready && s.lease_held);
  model.hosting_label = can_start && !s.ready ? "Start hosting this Mac"
                        : s.sharing           ? "Turn hosting off"
                                              : "Turn hosting on";
  model.invite_enabled = s.ready;
  const std::string suffix = tray_suffix(s);
  model.live_label = !s.sharing          ? "Not sharing"
                     : s.connected == 0 ? "Hosting, nobody connected"
                                        : "Live \u00b7 " + people(s.connected) + suffix;
  model.stop_enabled = s.sharing;
  model.waiting_enabled = s.waiting > 0;
  model.waiting_label =
      s.waiting == 0 ? "Nobody waiting" : people(s.waiting) + " waiting for you";
  if (!s.ready) {
    model.tooltip = "Kestrove: not running";
  } else if (!s.lease_held) {
    model.tooltip = "Kestrove: not sharing (this app isn't linked to the engine)";
  } else if (!s.sharing) {
    model.tooltip = "Kestrove: not hosting";
  } else if (s.connected == 0) {
    model.tooltip = "Kestrove: hosting, nobody connected";
  } else {
    model.tooltip = "Kestrove: Live, " + people(s.connected) + " connected (" +
                    joined(s.connected_names) + ")" + suffix;
  }
  model.icon_state = !(s.ready && s.sharing && s.lease_held) ? 3
                     : s.connected > 0                       ? 1
                     : s.waiting > 0                         ? 2
                                                             : 0;
  model.rewind_enabled = s.has_history;
  return model;
}

std::optional<NSImage> tray_icon(std::uint8_t state) {
  if (state > 3) {
    return std::nullopt;
  }
  return NSImage::imageWithData(tray_image(state));
}

void update_tray(const webshell::App& app, const TickSummary& summary, bool can_start) {
  const auto tray = app.state<Tray>();
  if (!tray || !tray->icon) {
    return;
  }
  const auto model = tray_model(summary, can_start);
  const auto apply = [&] {
    tray->hosting->setEnabled(model.hosting_enabled);
    tray->hosting->setTitle(model.hosting_label);
    tray->invite->setEnabled(model.invite_enabled);
    tray->live->setTitle(model.live_label);
    tray->stop->setEnabled(model.stop_enabled);
    tray->waiting->setEnabled(model.waiting_enabled);
    tray->waiting->setTitle(model.waiting_label);
    tray->icon->setToolTip(model.tooltip);
    auto status = tray->status();
    if (status.icon_state != model.icon_state) {
      // A picture that does not decode leaves the old one; the state is still recorded, so it
      // is tried again only when the state changes.
      if (const auto image = tray_icon(model.icon_state)) {
        tray->icon->setImage(*image);
      }
      status.icon_state = model.icon_state;
      tray->set_status(status);
    }
    tray->rewind_clear->setEnabled(model.rewind_enabled);
    tray->rewind_clip->setEnabled(model.rewind_enabled);
  };
  if (app.on_main_thread()) {
    apply();
  } else {
    app.run_on_main_sync(apply);
  }
}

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
                                       if (const auto actions = app.state<TrayActions>();
                                           actions && actions->on_item) {
                                         actions->on_item(app, id);
                                       }
                                     }
                                   });
  if (auto* error = std::get_if<std::string>(&made)) {
    return std::move(*error);
  }
  tray->icon = std::get<std::shared_ptr<NSStatusItem>>(std::move(made));
  return tray;
}

} // namespace host
