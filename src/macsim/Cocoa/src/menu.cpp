#include "Cocoa/NSMenu.h"

#include "menu_internal.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

// ---- Items ------------------------------------------------------------------------------------

std::shared_ptr<NSMenuItem> NSMenuItem::item(std::string identifier, std::string title,
                                             std::string keyEquivalent) {
  std::shared_ptr<NSMenuItem> made{new NSMenuItem};
  made->m_kind = NSMenuItemKind::custom;
  made->m_identifier = std::move(identifier);
  made->m_title = std::move(title);
  made->m_key = std::move(keyEquivalent);
  return made;
}

std::shared_ptr<NSMenuItem> NSMenuItem::checkItem(std::string identifier, std::string title,
                                                  bool checked) {
  auto made = item(std::move(identifier), std::move(title));
  made->m_kind = NSMenuItemKind::check;
  made->m_state = checked;
  return made;
}

std::shared_ptr<NSMenuItem> NSMenuItem::standardItem(NSStandardItem role, std::string title) {
  std::shared_ptr<NSMenuItem> made{new NSMenuItem};
  made->m_kind = NSMenuItemKind::standard;
  made->m_role = role;
  made->m_title = title.empty() ? macsim::cocoa::standard_title(role) : std::move(title);
  return made;
}

std::shared_ptr<NSMenuItem> NSMenuItem::separatorItem() {
  std::shared_ptr<NSMenuItem> made{new NSMenuItem};
  made->m_kind = NSMenuItemKind::separator;
  return made;
}

std::shared_ptr<NSMenuItem> NSMenuItem::submenuItem(std::string title,
                                                    std::shared_ptr<NSMenu> submenu) {
  std::shared_ptr<NSMenuItem> made{new NSMenuItem};
  made->m_kind = NSMenuItemKind::submenu;
  made->m_title = std::move(title);
  made->m_submenu = std::move(submenu);
  return made;
}

void NSMenuItem::setTitle(std::string title) {
  if (title != m_title) {
    m_title = std::move(title);
    changed();
  }
}

void NSMenuItem::setEnabled(bool enabled) {
  if (enabled != m_enabled) {
    m_enabled = enabled;
    changed();
  }
}

void NSMenuItem::setState(bool checked) {
  if (checked != m_state) {
    m_state = checked;
    changed();
  }
}

void NSMenuItem::changed() {
  for (const auto& observer : m_observers) {
    observer();
  }
}

namespace macsim::cocoa {
namespace {

// ---- Standard items -----------------------------------------------------------------------------

const char* standard_action(NSStandardItem role) {
  switch (role) {
  case NSStandardItem::about: return "std-about";
  case NSStandardItem::hide: return "std-hide";
  case NSStandardItem::hideOthers: return "std-hide-others";
  case NSStandardItem::showAll: return "std-show-all";
  case NSStandardItem::quit: return "std-quit";
  case NSStandardItem::undo: return "std-undo";
  case NSStandardItem::redo: return "std-redo";
  case NSStandardItem::cut: return "std-cut";
  case NSStandardItem::copy: return "std-copy";
  case NSStandardItem::paste: return "std-paste";
  case NSStandardItem::selectAll: return "std-select-all";
  case NSStandardItem::minimize: return "std-minimize";
  }
  return "std-about";
}

std::vector<GtkWindow*>& hidden_windows() {
  static std::vector<GtkWindow*> windows;
  return windows;
}

GtkWindow* active_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* at = all; at != nullptr && found == nullptr; at = at->next) {
    auto* window = GTK_WINDOW(at->data);
    if (gtk_window_is_active(window)) {
      found = window;
    }
  }
  g_list_free(all);
  return found;
}

// The focused widget gets the key the edit item stands for, as if it were typed.
void send_key(guint keyval, GdkModifierType modifiers) {
  GtkWindow* window = active_window();
  GdkWindow* target = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (target == nullptr) {
    return;
  }
  GdkDisplay* display = gdk_window_get_display(target);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* keyboard = seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  guint16 code = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) &&
      count > 0) {
    code = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(target));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    if (keyboard != nullptr) {
      gdk_event_set_device(event, keyboard);
    }
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// ---- Accelerators -------------------------------------------------------------------------------

struct accelerator_t {
  guint key = 0;
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
};

std::string lower(std::string text) {
  for (auto& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

std::optional<accelerator_t> parse_accelerator(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "+" after a separator (or at the end) is the key itself.
    if (text[i] == '+' && !current.empty()) {
      parts.push_back(current);
      current.clear();
    } else {
      current += text[i];
    }
  }
  if (current.empty()) {
    return std::nullopt;
  }
  parts.push_back(current);
  accelerator_t accel;
  unsigned modifiers = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto name = lower(parts[i]);
    if (name == "cmdorctrl" || name == "commandorcontrol" || name == "cmd" || name == "command" ||
        name == "ctrl" || name == "control") {
      modifiers |= GDK_CONTROL_MASK;
    } else if (name == "shift") {
      modifiers |= GDK_SHIFT_MASK;
    } else if (name == "alt" || name == "option") {
      modifiers |= GDK_MOD1_MASK;
    } else if (name == "super" || name == "meta") {
      modifiers |= GDK_SUPER_MASK;
    } else {
      return std::nullopt;
    }
  }
  const std::string& key = parts.back();
  if (key.size() == 1) {
    accel.key = gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<unsigned char>(key[0])));
  } else {
    static const std::map<std::string, std::string> names{
        {"space", "space"},       {"tab", "Tab"},       {"enter", "Return"},
        {"return", "Return"},     {"escape", "Escape"}, {"esc", "Escape"},
        {"backspace", "BackSpace"}, {"delete", "Delete"}, {"up", "Up"},
        {"down", "Down"},         {"left", "Left"},     {"right", "Right"},
        {"home", "Home"},         {"end", "End"},       {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"}, {"plus", "plus"}};
    const auto named = names.find(lower(key));
    accel.key = gdk_keyval_from_name(named != names.end() ? named->second.c_str() : key.c_str());
  }
  if (accel.key == GDK_KEY_VoidSymbol || accel.key == 0) {
    return std::nullopt;
  }
  accel.modifiers = static_cast<GdkModifierType>(modifiers);
  return accel;
}

// ---- The installed menu bar --------------------------------------------------------------------

struct binding_t {
  std::shared_ptr<NSMenuItem> item;
  std::string action;
  std::optional<accelerator_t> accelerator;
};

struct main_menu_t {
  std::shared_ptr<NSMenu> menu;
  NSMenuAction action;
  GMenu* model = nullptr;
  GActionMap* actions = nullptr; // the application's, or our own group
  std::vector<std::string> action_names;
  std::vector<binding_t> bindings;
  GDBusConnection* connection = nullptr;
  guint export_id = 0;

  ~main_menu_t() {
    if (connection != nullptr && export_id != 0) {
      g_dbus_connection_unexport_menu_model(connection, export_id);
    }
    for (const auto& name : action_names) {
      g_action_map_remove_action(actions, name.c_str());
    }
    if (actions != nullptr) {
      g_object_unref(actions);
    }
    if (model != nullptr) {
      g_object_unref(model);
    }
  }
};

std::shared_ptr<main_menu_t>& installed() {
  static std::shared_ptr<main_menu_t> menu;
  return menu;
}

void fill(main_menu_t& state, GMenu* target, const NSMenu& menu) {
  const bool sectioned = std::any_of(menu.items().begin(), menu.items().end(), [](const auto& item) {
    return item->kind() == NSMenuItemKind::separator;
  });
  GMenu* section = sectioned ? g_menu_new() : target;
  auto close_section = [&] {
    if (sectioned) {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
        g_menu_append_section(target, nullptr, G_MENU_MODEL(section));
      }
      g_object_unref(section);
      section = g_menu_new();
    }
  };
  for (const auto& item : menu.items()) {
    switch (item->kind()) {
    case NSMenuItemKind::separator:
      close_section();
      break;
    case NSMenuItemKind::submenu: {
      GMenu* submenu = g_menu_new();
      if (item->submenu()) {
        fill(state, submenu, *item->submenu());
      }
      g_menu_append_submenu(section, item->title().c_str(), G_MENU_MODEL(submenu));
      g_object_unref(submenu);
      break;
    }
    default: {
      const auto found = std::find_if(state.bindings.begin(), state.bindings.end(),
                                      [&](const auto& b) { return b.item == item; });
      if (found == state.bindings.end()) {
        break;
      }
      GMenuItem* entry = g_menu_item_new(item->title().c_str(), ("app." + found->action).c_str());
      if (found->accelerator) {
        gchar* accel = gtk_accelerator_name(found->accelerator->key, found->accelerator->modifiers);
        g_menu_item_set_attribute(entry, "accel", "s", accel);
        g_free(accel);
      }
      g_menu_append_item(section, entry);
      g_object_unref(entry);
    }
    }
  }
  if (sectioned) {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
      g_menu_append_section(target, nullptr, G_MENU_MODEL(section));
    }
    g_object_unref(section);
  }
}

void rebuild(const std::shared_ptr<main_menu_t>& state) {
  g_menu_remove_all(state->model);
  fill(*state, state->model, *state->menu);
}

void activate(const std::weak_ptr<main_menu_t>& weak, const std::shared_ptr<NSMenuItem>& item) {
  auto state = weak.lock();
  if (!state || !item->isEnabled()) {
    return;
  }
  if (item->kind() == NSMenuItemKind::standard) {
    perform_standard(item->role());
  } else if (state->action) {
    state->action(item->identifier());
  }
}

std::string collect(main_menu_t& state, const NSMenu& menu) {
  for (const auto& item : menu.items()) {
    switch (item->kind()) {
    case NSMenuItemKind::separator:
      break;
    case NSMenuItemKind::submenu:
      if (item->submenu()) {
        if (auto error = collect(state, *item->submenu()); !error.empty()) {
          return error;
        }
      }
      break;
    default: {
      binding_t binding{item, {}, std::nullopt};
      if (item->kind() == NSMenuItemKind::standard) {
        binding.action = standard_action(item->role());
      } else {
        if (item->identifier().empty() || !g_action_name_is_valid(item->identifier().c_str())) {
          return "the menu item \"" + item->title() + "\" has no usable identifier";
        }
        binding.action = item->identifier();
      }
      if (!item->keyEquivalent().empty()) {
        binding.accelerator = parse_accelerator(item->keyEquivalent());
        if (!binding.accelerator) {
          return "the key equivalent \"" + item->keyEquivalent() + "\" names no key";
        }
      }
      state.bindings.push_back(std::move(binding));
    }
    }
  }
  return {};
}

// Keys reach the menu bar before any widget, as a menu's key equivalents do.
void on_event(GdkEvent* event, gpointer) {
  if (event->type == GDK_KEY_PRESS && !event->key.send_event) {
    if (auto state = installed()) {
      const guint key = gdk_keyval_to_lower(event->key.keyval);
      const auto modifiers = event->key.state & gtk_accelerator_get_default_mod_mask();
      for (const auto& binding : state->bindings) {
        if (binding.accelerator && binding.accelerator->key == key &&
            binding.accelerator->modifiers == modifiers && binding.item->isEnabled()) {
          activate(state, binding.item);
          return;
        }
      }
    }
  }
  gtk_main_do_event(event);
}

} // namespace

ApplicationInfo& application_info() {
  static ApplicationInfo info;
  return info;
}

const char* standard_title(NSStandardItem role) {
  switch (role) {
  case NSStandardItem::about: return "About";
  case NSStandardItem::hide: return "Hide";
  case NSStandardItem::hideOthers: return "Hide Others";
  case NSStandardItem::showAll: return "Show All";
  case NSStandardItem::quit: return "Quit";
  case NSStandardItem::undo: return "Undo";
  case NSStandardItem::redo: return "Redo";
  case NSStandardItem::cut: return "Cut";
  case NSStandardItem::copy: return "Copy";
  case NSStandardItem::paste: return "Paste";
  case NSStandardItem::selectAll: return "Select All";
  case NSStandardItem::minimize: return "Minimize";
  }
  return "";
}

void perform_standard(NSStandardItem role) {
  const auto& info = application_info();
  switch (role) {
  case NSStandardItem::about:
    gtk_show_about_dialog(nullptr, "program-name", info.name.c_str(), "version",
                          info.version.c_str(), nullptr);
    break;
  case NSStandardItem::hide: {
    GList* all = gtk_window_list_toplevels();
    for (GList* at = all; at != nullptr; at = at->next) {
      auto* window = GTK_WINDOW(at->data);
      if (gtk_widget_get_visible(GTK_WIDGET(window)) &&
          gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL) {
        gtk_widget_hide(GTK_WIDGET(window));
        hidden_windows().push_back(GTK_WINDOW(g_object_ref(window)));
      }
    }
    g_list_free(all);
    break;
  }
  case NSStandardItem::hideOthers:
    break;
  case NSStandardItem::showAll:
    for (GtkWindow* window : hidden_windows()) {
      gtk_widget_show(GTK_WIDGET(window));
      g_object_unref(window);
    }
    hidden_windows().clear();
    break;
  case NSStandardItem::quit:
    if (info.terminate) {
      info.terminate();
    }
    break;
  case NSStandardItem::minimize:
    if (GtkWindow* window = active_window()) {
      gtk_window_iconify(window);
    }
    break;
  case NSStandardItem::undo:
    send_key(GDK_KEY_z, GDK_CONTROL_MASK);
    break;
  case NSStandardItem::redo:
    send_key(GDK_KEY_z, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    break;
  case NSStandardItem::cut:
    send_key(GDK_KEY_x, GDK_CONTROL_MASK);
    break;
  case NSStandardItem::copy:
    send_key(GDK_KEY_c, GDK_CONTROL_MASK);
    break;
  case NSStandardItem::paste:
    send_key(GDK_KEY_v, GDK_CONTROL_MASK);
    break;
  case NSStandardItem::selectAll:
    send_key(GDK_KEY_a, GDK_CONTROL_MASK);
    break;
  }
}

std::string set_main_menu(std::shared_ptr<NSMenu> menu, NSMenuAction action, ApplicationInfo info) {
  if (!menu) {
    return "no menu";
  }
  auto state = std::make_shared<main_menu_t>();
  state->menu = std::move(menu);
  state->action = std::move(action);
  if (auto error = collect(*state, *state->menu); !error.empty()) {
    return error;
  }
  GApplication* application = g_application_get_default();
  state->actions = application != nullptr ? G_ACTION_MAP(g_object_ref(application))
                                          : G_ACTION_MAP(g_simple_action_group_new());
  // The menu bar being replaced gives its actions up first.
  installed().reset();
  std::weak_ptr<main_menu_t> weak = state;
  for (const auto& binding : state->bindings) {
    GSimpleAction* simple =
        binding.item->kind() == NSMenuItemKind::check
            ? g_simple_action_new_stateful(binding.action.c_str(), nullptr,
                                           g_variant_new_boolean(binding.item->state()))
            : g_simple_action_new(binding.action.c_str(), nullptr);
    g_simple_action_set_enabled(simple, binding.item->isEnabled());
    auto* slot = new std::pair<std::weak_ptr<main_menu_t>, std::shared_ptr<NSMenuItem>>{weak, binding.item};
    g_signal_connect_data(
        simple, "activate",
        reinterpret_cast<GCallback>(+[](GSimpleAction*, GVariant*, gpointer data) {
          auto* held = static_cast<std::pair<std::weak_ptr<main_menu_t>, std::shared_ptr<NSMenuItem>>*>(data);
          activate(held->first, held->second);
        }),
        slot,
        +[](gpointer data, GClosure*) {
          delete static_cast<std::pair<std::weak_ptr<main_menu_t>, std::shared_ptr<NSMenuItem>>*>(data);
        },
        static_cast<GConnectFlags>(0));
    g_action_map_add_action(state->actions, G_ACTION(simple));
    state->action_names.push_back(binding.action);
    binding.item->observe([weak, simple = G_SIMPLE_ACTION(g_object_ref(simple)), item = binding.item.get()] {
      if (auto alive = weak.lock()) {
        g_simple_action_set_enabled(simple, item->isEnabled());
        if (item->kind() == NSMenuItemKind::check) {
          g_simple_action_set_state(simple, g_variant_new_boolean(item->state()));
        }
        rebuild(alive);
      }
    });
    g_object_unref(simple);
  }
  state->model = g_menu_new();
  rebuild(state);
  if (application != nullptr) {
    state->connection = g_application_get_dbus_connection(application);
    const char* path = g_application_get_dbus_object_path(application);
    if (state->connection != nullptr && path != nullptr) {
      const std::string menu_path = std::string{path} + "/menus/menubar";
      state->export_id = g_dbus_connection_export_menu_model(
          state->connection, menu_path.c_str(), G_MENU_MODEL(state->model), nullptr);
    }
  }
  application_info() = std::move(info);
  static bool handler = false;
  if (!handler) {
    gdk_event_handler_set(on_event, nullptr, nullptr);
    handler = true;
  }
  installed() = std::move(state);
  return {};
}

void* main_menu_model() {
  return installed() ? installed()->model : nullptr;
}

void* main_menu_actions() {
  return installed() ? installed()->actions : nullptr;
}

} // namespace macsim::cocoa
