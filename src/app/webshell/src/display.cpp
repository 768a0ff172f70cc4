// Displays from the toolkit's monitors, and window geometry in physical pixels. The toolkit
// counts in logical pixels: everything here is multiplied by the scale factor on the way out
// and divided on the way in.

#include "core.h"
#include "webshell/display.h"

#include <cmath>
#include <future>

namespace webshell {
namespace {

using detail::window_state_t;

Display display_from(GdkMonitor* monitor) {
  Display display;
  if (const char* model = gdk_monitor_get_model(monitor); model != nullptr && *model != '\0') {
    display.name = model;
  }
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  display.x = area.x * scale;
  display.y = area.y * scale;
  display.width = static_cast<std::uint32_t>(std::max(0, area.width) * scale);
  display.height = static_cast<std::uint32_t>(std::max(0, area.height) * scale);
  display.scale = scale;
  return display;
}

// Runs `work` on the event loop and waits for it.
template <class T>
T on_loop(const App& app, const std::function<T()>& work) {
  if (app.on_main_thread()) {
    return work();
  }
  std::promise<T> result;
  auto ready = result.get_future();
  detail::on_main([&] { result.set_value(work()); });
  return ready.get();
}

// The live toolkit window behind `window`, on the event loop; nullptr when it is gone.
GtkWindow* gtk_window_of(const App& app, const Window& window) {
  std::shared_ptr<window_state_t> state;
  {
    std::lock_guard lock(app.core()->windows_mutex);
    const auto found = app.core()->windows.find(window.label());
    if (found == app.core()->windows.end()) {
      return nullptr;
    }
    state = found->second;
  }
  if (!(Window{state} == window) || state->destroyed || state->window == nullptr) {
    return nullptr;
  }
  return GTK_WINDOW(state->window);
}

int scale_of(GtkWindow* window) {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
}

} // namespace

std::optional<std::vector<Display>> displays(const App& app) {
  return on_loop<std::optional<std::vector<Display>>>(app, [] {
    std::optional<std::vector<Display>> list;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
      return list;
    }
    list.emplace();
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
        list->push_back(display_from(monitor));
      }
    }
    return list;
  });
}

std::optional<Display> primary_display(const App& app) {
  return on_loop<std::optional<Display>>(app, []() -> std::optional<Display> {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr) {
      return std::nullopt;
    }
    return display_from(monitor);
  });
}

std::optional<Display> display_of(const App& app, const Window& window) {
  return on_loop<std::optional<Display>>(app, [&]() -> std::optional<Display> {
    GtkWindow* gtk = gtk_window_of(app, window);
    GdkWindow* gdk = gtk ? gtk_widget_get_window(GTK_WIDGET(gtk)) : nullptr;
    if (gdk == nullptr) {
      return std::nullopt;
    }
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (monitor == nullptr) {
      return std::nullopt;
    }
    return display_from(monitor);
  });
}

std::optional<Frame> window_frame(const App& app, const Window& window) {
  return on_loop<std::optional<Frame>>(app, [&]() -> std::optional<Frame> {
    GtkWindow* gtk = gtk_window_of(app, window);
    if (gtk == nullptr) {
      return std::nullopt;
    }
    const int scale = scale_of(gtk);
    Frame frame;
    gtk_window_get_position(gtk, &frame.x, &frame.y);
    gtk_window_get_size(gtk, &frame.width, &frame.height);
    frame.x *= scale;
    frame.y *= scale;
    frame.width *= scale;
    frame.height *= scale;
    return frame;
  });
}

std::string set_window_frame(const App& app, const Window& window, Frame frame) {
  return on_loop<std::string>(app, [&]() -> std::string {
    GtkWindow* gtk = gtk_window_of(app, window);
    if (gtk == nullptr) {
      return "the window is gone";
    }
    const int scale = scale_of(gtk);
    const auto logical = [scale](int physical) {
      return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
    };
    gtk_window_resize(gtk, std::max(1, logical(frame.width)), std::max(1, logical(frame.height)));
    gtk_window_move(gtk, logical(frame.x), logical(frame.y));
    return {};
  });
}

} // namespace webshell
