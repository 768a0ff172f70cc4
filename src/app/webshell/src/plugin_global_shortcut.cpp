// Global shortcuts as key grabs on the X server's root window. The grabs ignore Caps Lock
// and Num Lock, so a shortcut works whatever their state.

#include "core.h"
#include "webshell/plugins.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <map>
#include <optional>

namespace webshell {
namespace {

constexpr unsigned lock_variants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned modifier_mask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

std::string keysym_name(const std::string& key) {
  static const std::map<std::string, std::string> names{
      {"Space", "space"},   {"Enter", "Return"},   {"Escape", "Escape"},     {"Tab", "Tab"},
      {"Backspace", "BackSpace"}, {"Delete", "Delete"}, {"Insert", "Insert"}, {"Home", "Home"},
      {"End", "End"},       {"PageUp", "Prior"},   {"PageDown", "Next"},     {"Up", "Up"},
      {"Down", "Down"},     {"Left", "Left"},      {"Right", "Right"},       {"Plus", "plus"},
      {"Minus", "minus"},   {"Comma", "comma"}};
  const auto found = names.find(key);
  if (found != names.end()) {
    return found->second;
  }
  if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]))) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  return key; // digits and F1..F24 are their own names
}

unsigned x_modifiers(unsigned modifiers) {
  unsigned mask = 0;
  mask |= (modifiers & Shortcut::shift) ? ShiftMask : 0;
  mask |= (modifiers & Shortcut::control) ? ControlMask : 0;
  mask |= (modifiers & Shortcut::alt) ? Mod1Mask : 0;
  mask |= (modifiers & Shortcut::super) ? Mod4Mask : 0;
  return mask;
}

class global_shortcut_t final : public GlobalShortcut {
public:
  explicit global_shortcut_t(ShortcutHandler handler) : m_handler(std::move(handler)) {}

  std::string name() const override { return "global-shortcut"; }

  std::string init(const App& app) override {
    m_core = app.core();
    return {};
  }

  std::string register_shortcut(const Shortcut& shortcut) override {
    std::string error;
    on_main([&] { error = grab(shortcut); });
    return error;
  }

  std::string unregister(const Shortcut& shortcut) override {
    std::string error;
    on_main([&] {
      if (!m_grabs.count(shortcut)) {
        error = shortcut.text() + " is not registered";
        return;
      }
      ungrab(shortcut);
    });
    return error;
  }

  void unregister_all() override {
    on_main([&] {
      while (!m_grabs.empty()) {
        ungrab(m_grabs.begin()->first);
      }
    });
  }

  bool is_registered(const Shortcut& shortcut) const override {
    bool registered = false;
    on_main([&] { registered = m_grabs.count(shortcut) != 0; });
    return registered;
  }

  void on_exit(const App&) override { unregister_all(); }

private:
  struct grab_t {
    KeyCode code = 0;
    unsigned modifiers = 0;
  };

  void on_main(const std::function<void()>& work) const {
    if (auto core = m_core.lock()) {
      App{core}.run_on_main_sync(work);
    }
  }

  static Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display)
                                                              : nullptr;
  }

  std::string grab(const Shortcut& shortcut) {
    if (m_grabs.count(shortcut)) {
      return shortcut.text() + " is already registered";
    }
    Display* display = x_display();
    if (display == nullptr) {
      return "global shortcuts need an X11 display";
    }
    const KeySym symbol = XStringToKeysym(keysym_name(shortcut.key).c_str());
    const KeyCode code = symbol != NoSymbol ? XKeysymToKeycode(display, symbol) : 0;
    if (code == 0) {
      return "this keyboard has no key " + shortcut.key;
    }
    const unsigned modifiers = x_modifiers(shortcut.modifiers);
    const ::Window root = DefaultRootWindow(display);
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned variant : lock_variants) {
      XGrabKey(display, code, modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(display, False);
    if (gdk_x11_display_error_trap_pop(gdk) != 0) {
      gdk_x11_display_error_trap_push(gdk);
      for (unsigned variant : lock_variants) {
        XUngrabKey(display, code, modifiers | variant, root);
      }
      XSync(display, False);
      gdk_x11_display_error_trap_pop_ignored(gdk);
      return shortcut.text() + " is taken by another program";
    }
    if (!m_filtering) {
      // Held keys repeat as presses only, not as release-press pairs.
      XkbSetDetectableAutoRepeat(display, True, nullptr);
      gdk_window_add_filter(gdk_get_default_root_window(), filter, this);
      m_filtering = true;
    }
    m_grabs[shortcut] = {code, modifiers};
    return {};
  }

  void ungrab(const Shortcut& shortcut) {
    const auto found = m_grabs.find(shortcut);
    if (found == m_grabs.end()) {
      return;
    }
    if (Display* display = x_display()) {
      GdkDisplay* gdk = gdk_display_get_default();
      gdk_x11_display_error_trap_push(gdk);
      for (unsigned variant : lock_variants) {
        XUngrabKey(display, found->second.code, found->second.modifiers | variant,
                   DefaultRootWindow(display));
      }
      XSync(display, False);
      gdk_x11_display_error_trap_pop_ignored(gdk);
    }
    m_grabs.erase(found);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<global_shortcut_t*>(data);
    const auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) {
      return GDK_FILTER_CONTINUE;
    }
    auto core = self->m_core.lock();
    if (event->type == KeyRelease) {
      // The modifiers often go up before the key: a release matches the key held down.
      if (!self->m_held || self->m_held->second != event->xkey.keycode) {
        return GDK_FILTER_CONTINUE;
      }
      const Shortcut released = self->m_held->first;
      self->m_held.reset();
      if (core && self->m_handler) {
        self->m_handler(core->app(), released, ShortcutState::released);
      }
      return GDK_FILTER_REMOVE;
    }
    const unsigned modifiers = event->xkey.state & modifier_mask;
    for (const auto& [shortcut, grab] : self->m_grabs) {
      if (grab.code == event->xkey.keycode && grab.modifiers == modifiers) {
        const Shortcut pressed = shortcut;
        self->m_held.emplace(pressed, grab.code);
        if (core && self->m_handler) {
          self->m_handler(core->app(), pressed, ShortcutState::pressed);
        }
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  }

  ShortcutHandler m_handler;
  std::weak_ptr<detail::core_t> m_core;
  std::map<Shortcut, grab_t> m_grabs;
  std::optional<std::pair<Shortcut, unsigned>> m_held; // the shortcut down, its key code
  bool m_filtering = false;
};

} // namespace

std::shared_ptr<Plugin> global_shortcut(ShortcutHandler handler) {
  return std::make_shared<global_shortcut_t>(std::move(handler));
}

} // namespace webshell
