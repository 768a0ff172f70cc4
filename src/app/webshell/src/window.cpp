// Windows: a GTK window holding one web view, registered under its label.

#include "core.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cctype>
#include <future>

namespace webshell {
namespace detail {
namespace {

// Labels are what pages and the permission table see: keep them plain.
bool valid_label(const std::string& label) {
  return !label.empty() && std::all_of(label.begin(), label.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '/' || c == ':';
  });
}

GdkPixbuf* pixbuf_of(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

class navigation_t final : public WKNavigationDelegate {
public:
  explicit navigation_t(std::weak_ptr<window_state_t> window) : m_window(std::move(window)) {}

  bool decidePolicyForNavigationAction(WKWebView&, const WKNavigationAction& action) override {
    const auto window = m_window.lock();
    if (!window || !window->options.on_navigation) {
      return true;
    }
    return window->options.on_navigation(action.URL);
  }
  void didStartProvisionalNavigation(WKWebView&, const std::string& url) override {
    report(PageLoadEvent::started, url);
  }
  void didFinishNavigation(WKWebView&, const std::string& url) override {
    report(PageLoadEvent::finished, url);
  }

private:
  void report(PageLoadEvent event, const std::string& url) {
    const auto window = m_window.lock();
    if (window && !window->destroyed && window->options.on_page_load) {
      window->options.on_page_load(Window{window}, event, url);
    }
  }
  std::weak_ptr<window_state_t> m_window;
};

class new_window_t final : public WKUIDelegate {
public:
  explicit new_window_t(std::weak_ptr<window_state_t> window) : m_window(std::move(window)) {}
  void webViewDidRequestNewWindow(WKWebView&, const WKNavigationAction& action) override {
    const auto window = m_window.lock();
    if (window && window->options.on_new_window) {
      window->options.on_new_window(action.URL);
    }
  }

private:
  std::weak_ptr<window_state_t> m_window;
};

window_state_t* self_of(gpointer data) {
  return static_cast<window_state_t*>(data);
}

void emit(window_state_t* window, WindowEventKind kind) {
  if (auto core = window->core.lock()) {
    WindowEvent event;
    event.kind = kind;
    event.x = window->x;
    event.y = window->y;
    event.width = window->width;
    event.height = window->height;
    dispatch_window_event(core, window->label, event);
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  emit(self_of(data), WindowEventKind::close_requested);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto window = self_of(data)->shared_from_this();
  if (window->destroyed) {
    return;
  }
  window->destroyed = true;
  window->window = nullptr;
  auto core = window->core.lock();
  bool last = false;
  if (core) {
    std::lock_guard lock(core->windows_mutex);
    const auto found = core->windows.find(window->label);
    if (found != core->windows.end() && found->second == window) {
      core->windows.erase(found);
    }
    last = core->windows.empty();
  }
  emit(window.get(), WindowEventKind::destroyed);
  // The view goes once the toolkit has finished destroying its widget.
  on_main([window] { window->view.reset(); });
  if (core && last && !core->exiting) {
    request_exit(core, std::nullopt);
  }
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* window = self_of(data);
  const bool moved = !window->placed || event->x != window->x || event->y != window->y;
  const bool resized = event->width != window->width || event->height != window->height;
  window->placed = true;
  window->x = event->x;
  window->y = event->y;
  window->width = event->width;
  window->height = event->height;
  if (resized) {
    emit(window, WindowEventKind::resized);
  }
  if (moved) {
    emit(window, WindowEventKind::moved);
  }
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  self_of(data)->state_flags = event->new_window_state;
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  emit(self_of(data), WindowEventKind::focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  emit(self_of(data), WindowEventKind::unfocused);
  return FALSE;
}

} // namespace

Result<Window> build_window(const std::shared_ptr<core_t>& core, WindowOptions options) {
  if (core->exiting) {
    return Result<Window>::fail("the app is exiting");
  }
  if (!valid_label(options.label)) {
    return Result<Window>::fail("invalid window label \"" + options.label + "\"");
  }
  auto window = std::make_shared<window_state_t>();
  window->core = core;
  window->label = options.label;
  window->options = std::move(options);
  {
    std::lock_guard lock(core->windows_mutex);
    if (!core->windows.emplace(window->label, window).second) {
      return Result<Window>::fail("a window with the label \"" + window->label +
                                  "\" already exists");
    }
  }
  const auto& o = window->options;

  WKWebViewConfiguration configuration;
  add_schemes(configuration, core, o.label);
  add_bridge(configuration, core, o.label);
  auto page_script = [&configuration](const std::string& source) {
    configuration.userContentController.addUserScript(
        {source, WKUserScriptInjectionTime::AtDocumentStart, true, WKContentWorld::pageWorld()});
  };
  for (const auto& plugin : core->plugins) {
    for (const auto& source : plugin->page_scripts()) {
      page_script(source);
    }
  }
  for (const auto& source : o.initialization_scripts) {
    page_script(source);
  }
  window->view = std::make_unique<WKWebView>(std::move(configuration));
  window->view->setNavigationDelegate(std::make_shared<navigation_t>(window));
  window->view->setUIDelegate(std::make_shared<new_window_t>(window));
  const bool transparent = o.transparent && core->context.transparent_views;

  GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->window = gtk_window;
  gtk_window_set_title(GTK_WINDOW(gtk_window), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(gtk_window), std::max(1, o.width), std::max(1, o.height));
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = o.min_width;
    hints.min_height = o.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(gtk_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(gtk_window), o.resizable);
  gtk_window_set_decorated(GTK_WINDOW(gtk_window), o.decorations);
  if (GdkPixbuf* icon = pixbuf_of(o.icon ? *o.icon : core->context.default_icon)) {
    gtk_window_set_icon(GTK_WINDOW(gtk_window), icon);
    g_object_unref(icon);
  }
  if (transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(gtk_window))) {
      gtk_widget_set_visual(gtk_window, visual);
    }
    gtk_widget_set_app_paintable(gtk_window, TRUE);
    window->view->setDrawsBackground(false);
  }
  auto* view_widget = static_cast<GtkWidget*>(window->view->nativeView());
  gtk_container_add(GTK_CONTAINER(gtk_window), view_widget);
  gtk_widget_show(view_widget);

  g_signal_connect(gtk_window, "delete-event", G_CALLBACK(on_delete), window.get());
  g_signal_connect(gtk_window, "destroy", G_CALLBACK(on_destroy), window.get());
  g_signal_connect(gtk_window, "configure-event", G_CALLBACK(on_configure), window.get());
  g_signal_connect(gtk_window, "window-state-event", G_CALLBACK(on_state), window.get());
  g_signal_connect(gtk_window, "focus-in-event", G_CALLBACK(on_focus_in), window.get());
  g_signal_connect(gtk_window, "focus-out-event", G_CALLBACK(on_focus_out), window.get());

  if (o.fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(gtk_window));
  }
  window->view->loadURL(o.url);
  if (o.visible) {
    gtk_widget_show(gtk_window);
  }
  return Result<Window>::ok(Window{window});
}

void destroy_all_windows(core_t& core) {
  std::vector<std::shared_ptr<window_state_t>> all;
  {
    std::lock_guard lock(core.windows_mutex);
    for (const auto& [label, window] : core.windows) {
      all.push_back(window);
    }
  }
  for (const auto& window : all) {
    if (!window->destroyed && window->window != nullptr) {
      gtk_widget_destroy(window->window);
    }
  }
}

} // namespace detail

// ---- Window handle ----------------------------------------------------------------------------

namespace {

using detail::window_state_t;

// Runs `work` with the live window on the event loop and waits; false when it is gone.
bool with_window(const std::shared_ptr<window_state_t>& state,
                 const std::function<void(window_state_t&)>& work) {
  auto core = state->core.lock();
  if (!core) {
    return false;
  }
  bool ran = false;
  auto job = [&] {
    if (!state->destroyed && state->window != nullptr) {
      work(*state);
      ran = true;
    }
  };
  if (std::this_thread::get_id() == core->main_thread) {
    job();
    return ran;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  detail::on_main([&] {
    job();
    done.set_value();
  });
  finished.wait();
  return ran;
}

GtkWindow* gtk_of(window_state_t& state) {
  return GTK_WINDOW(state.window);
}

std::optional<bool> query(const std::shared_ptr<window_state_t>& state,
                          const std::function<bool(window_state_t&)>& ask) {
  std::optional<bool> answer;
  with_window(state, [&](window_state_t& w) { answer = ask(w); });
  return answer;
}

} // namespace

const std::string& Window::label() const {
  return m_state->label;
}

bool Window::alive() const {
  return query(m_state, [](window_state_t&) { return true; }).value_or(false);
}

void Window::show() const {
  with_window(m_state, [](window_state_t& w) { gtk_widget_show(w.window); });
}

void Window::hide() const {
  with_window(m_state, [](window_state_t& w) { gtk_widget_hide(w.window); });
}

void Window::set_focus() const {
  with_window(m_state, [](window_state_t& w) { gtk_window_present(gtk_of(w)); });
}

void Window::minimize() const {
  with_window(m_state, [](window_state_t& w) { gtk_window_iconify(gtk_of(w)); });
}

void Window::unminimize() const {
  with_window(m_state, [](window_state_t& w) { gtk_window_deiconify(gtk_of(w)); });
}

void Window::maximize() const {
  with_window(m_state, [](window_state_t& w) { gtk_window_maximize(gtk_of(w)); });
}

void Window::unmaximize() const {
  with_window(m_state, [](window_state_t& w) { gtk_window_unmaximize(gtk_of(w)); });
}

void Window::set_fullscreen(bool on) const {
  with_window(m_state, [on](window_state_t& w) {
    if (on) {
      gtk_window_fullscreen(gtk_of(w));
    } else {
      gtk_window_unfullscreen(gtk_of(w));
    }
  });
}

std::optional<bool> Window::set_maximized(bool on, std::chrono::milliseconds wait) const {
  std::optional<bool> now;
  with_window(m_state, [&](window_state_t& w) {
    const auto maximized = [](window_state_t& s) { return gtk_window_is_maximized(gtk_of(s)) != FALSE; };
    if (on) {
      gtk_window_maximize(gtk_of(w));
    } else {
      gtk_window_unmaximize(gtk_of(w));
    }
    // The window manager answers with a state change; the loop runs until it came.
    bool late = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(std::max<std::int64_t>(0, wait.count())),
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &late);
    while (!late && !w.destroyed && maximized(w) != on) {
      g_main_context_iteration(nullptr, TRUE);
    }
    if (!late) {
      g_source_remove(timer);
    }
    if (!w.destroyed) {
      now = late ? on : maximized(w);
    }
  });
  return now;
}

std::string Window::start_dragging() const {
  std::string error = "the window is gone";
  with_window(m_state, [&](window_state_t& w) {
    if (!gtk_widget_get_realized(w.window)) {
      error = "the window is not shown";
      return;
    }
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) {
      error = "there is no pointer to drag with";
      return;
    }
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk_of(w), GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
    error.clear();
  });
  return error;
}

void Window::set_size(int width, int height) const {
  with_window(m_state, [width, height](window_state_t& w) {
    gtk_window_resize(gtk_of(w), std::max(1, width), std::max(1, height));
  });
}

void Window::close() const {
  with_window(m_state, [](window_state_t& w) { gtk_window_close(gtk_of(w)); });
}

void Window::destroy() const {
  with_window(m_state, [](window_state_t& w) { gtk_widget_destroy(w.window); });
}

void Window::show_above_without_focus() const {
  with_window(m_state, [](window_state_t& w) {
    gtk_window_set_keep_above(gtk_of(w), TRUE);
    gtk_window_set_skip_taskbar_hint(gtk_of(w), TRUE);
    gtk_window_set_skip_pager_hint(gtk_of(w), TRUE);
    // Mapped without a focus request, so the window manager leaves the focus where it is.
    gtk_window_set_focus_on_map(gtk_of(w), FALSE);
    gtk_widget_show(w.window);
  });
}

std::optional<std::int64_t> Window::native_id() const {
  std::optional<std::int64_t> id;
  with_window(m_state, [&](window_state_t& w) {
    // A hidden window has an id once realized; realizing does not map it.
    gtk_widget_realize(w.window);
    GdkWindow* native = gtk_widget_get_window(w.window);
    id = native != nullptr && GDK_IS_X11_WINDOW(native)
             ? static_cast<std::int64_t>(gdk_x11_window_get_xid(native))
             : 0;
  });
  return id;
}

std::optional<bool> Window::is_visible() const {
  return query(m_state, [](window_state_t& w) { return gtk_widget_get_visible(w.window) != FALSE; });
}

std::optional<bool> Window::is_focused() const {
  return query(m_state, [](window_state_t& w) { return gtk_window_is_active(gtk_of(w)) != FALSE; });
}

std::optional<bool> Window::is_fullscreen() const {
  return query(m_state,
               [](window_state_t& w) { return (w.state_flags & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
}

std::optional<bool> Window::is_maximized() const {
  return query(m_state, [](window_state_t& w) { return gtk_window_is_maximized(gtk_of(w)) != FALSE; });
}

std::optional<bool> Window::is_minimized() const {
  return query(m_state,
               [](window_state_t& w) { return (w.state_flags & GDK_WINDOW_STATE_ICONIFIED) != 0; });
}

std::optional<std::pair<int, int>> Window::inner_size() const {
  std::optional<std::pair<int, int>> size;
  with_window(m_state, [&](window_state_t& w) {
    int width = 0;
    int height = 0;
    gtk_window_get_size(gtk_of(w), &width, &height);
    size.emplace(width, height);
  });
  return size;
}

std::string Window::url() const {
  std::string url;
  with_window(m_state, [&](window_state_t& w) { url = w.view->URL(); });
  return url;
}

void Window::navigate(const std::string& url) const {
  with_window(m_state, [&](window_state_t& w) { w.view->loadURL(url); });
}

void Window::eval(const std::string& script) const {
  with_window(m_state, [&](window_state_t& w) { w.view->evaluateJavaScript(script); });
}

void Window::eval_with_result(
    const std::string& function_body,
    std::function<void(std::optional<std::string>, std::optional<std::string>)> done) const {
  const bool ran = with_window(m_state, [&](window_state_t& w) {
    w.view->callAsyncJavaScript(function_body, done);
  });
  if (!ran && done) {
    done(std::nullopt, std::string{"the window is gone"});
  }
}

} // namespace webshell
