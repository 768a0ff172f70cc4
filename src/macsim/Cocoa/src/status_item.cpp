#include "Cocoa/NSStatusItem.h"

#include "menu_internal.h"

#include <libayatana-appindicator/app-indicator.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

struct NSStatusItem::impl_t {
  std::string identifier;
  std::shared_ptr<NSMenu> menu;
  NSMenuAction action;
  GtkWidget* gtk_menu = nullptr;
  AppIndicator* indicator = nullptr;
  std::string icon_folder;
  std::string icon;
  std::string title;
  guint recheck = 0;
  // Alive while the status item is: the menu's callbacks check it.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  ~impl_t() {
    *alive = false;
    if (recheck != 0) {
      g_source_remove(recheck);
    }
    if (indicator != nullptr) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
    if (gtk_menu != nullptr) {
      gtk_widget_destroy(gtk_menu);
      g_object_unref(gtk_menu);
    }
  }
};

namespace {

// The session bus the desktop's tray would be reached on: the application's own connection,
// else the bus the environment names (never one started on demand).
GDBusConnection* session_bus(std::string& error) {
  if (GApplication* application = g_application_get_default()) {
    if (GDBusConnection* connection = g_application_get_dbus_connection(application)) {
      return G_DBUS_CONNECTION(g_object_ref(connection));
    }
  }
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    error = "no session bus";
    return nullptr;
  }
  GError* failure = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  if (connection == nullptr) {
    error = std::string{"no session bus: "} + (failure != nullptr ? failure->message : "?");
    if (failure != nullptr) {
      g_error_free(failure);
    }
  }
  return connection;
}

std::string check_tray() {
  std::string error;
  GDBusConnection* connection = session_bus(error);
  if (connection == nullptr) {
    return error;
  }
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
  g_object_unref(connection);
  if (reply == nullptr) {
    error = std::string{"the session bus did not answer: "} + (failure != nullptr ? failure->message : "?");
    if (failure != nullptr) {
      g_error_free(failure);
    }
    return error;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned ? std::string{} : "no StatusNotifierWatcher on the session bus";
}

struct item_binding_t {
  std::weak_ptr<bool> alive;
  std::shared_ptr<NSMenuItem> item;
  NSMenuAction* action; // the status item's, valid while `alive`
  bool updating = false;
};

void apply(GtkWidget* widget, item_binding_t& binding) {
  binding.updating = true;
  gtk_menu_item_set_label(GTK_MENU_ITEM(widget), binding.item->title().c_str());
  gtk_widget_set_sensitive(widget, binding.item->isEnabled());
  if (binding.item->kind() == NSMenuItemKind::check) {
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), binding.item->state());
  }
  binding.updating = false;
}

void on_activate(GtkMenuItem* widget, gpointer data) {
  auto* binding = static_cast<item_binding_t*>(data);
  if (binding->updating || binding->alive.expired()) {
    return;
  }
  // The item's own model decides the check mark, not the widget's toggle.
  if (binding->item->kind() == NSMenuItemKind::check) {
    apply(GTK_WIDGET(widget), *binding);
  }
  if (binding->item->kind() == NSMenuItemKind::standard) {
    macsim::cocoa::perform_standard(binding->item->role());
  } else if (*binding->action) {
    (*binding->action)(binding->item->identifier());
  }
}

GtkWidget* build_menu(const NSMenu& menu, NSStatusItem::impl_t& impl) {
  GtkWidget* gtk_menu = gtk_menu_new();
  for (const auto& item : menu.items()) {
    GtkWidget* widget = nullptr;
    switch (item->kind()) {
    case NSMenuItemKind::separator:
      widget = gtk_separator_menu_item_new();
      break;
    case NSMenuItemKind::submenu:
      widget = gtk_menu_item_new_with_label(item->title().c_str());
      if (item->submenu()) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(*item->submenu(), impl));
      }
      break;
    case NSMenuItemKind::check:
      widget = gtk_check_menu_item_new_with_label(item->title().c_str());
      break;
    default:
      widget = gtk_menu_item_new_with_label(item->title().c_str());
    }
    if (item->kind() != NSMenuItemKind::separator && item->kind() != NSMenuItemKind::submenu) {
      auto* binding = new item_binding_t{impl.alive, item, &impl.action};
      apply(widget, *binding);
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), binding,
                            +[](gpointer data, GClosure*) { delete static_cast<item_binding_t*>(data); },
                            G_CONNECT_AFTER);
      GtkWidget* held = GTK_WIDGET(g_object_ref(widget));
      std::weak_ptr<bool> alive = impl.alive;
      item->observe([held, binding, alive] {
        if (!alive.expired()) {
          apply(held, *binding);
        }
      });
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
  }
  return gtk_menu;
}

// The icon's file in the user's runtime folder, named after its bytes.
std::string icon_name(const std::string& identifier, const NSImage& image) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : image.PNGRepresentation()) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  char text[32];
  g_snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return identifier + "-" + text;
}

bool write_icon(const std::string& folder, const std::string& name, const NSImage& image) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return false;
  }
  const std::string path = folder + "/" + name + ".png";
  GError* error = nullptr;
  const bool written = g_file_set_contents(path.c_str(), image.PNGRepresentation().data(),
                                           static_cast<gssize>(image.PNGRepresentation().size()),
                                           &error);
  if (error != nullptr) {
    g_error_free(error);
  }
  return written;
}

// An indicator without the library's stand-in icon for a desktop whose tray is away. That
// stand-in is made and taken down on a timer the tray's return does not stop: a tray that
// leaves and comes back at once (a panel restart) has the timer run on an indicator that is
// registered again, and the process crashes. The item instead waits for the next tray.
GType indicator_type() {
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "MacsimStatusIndicator", sizeof(AppIndicatorClass),
      +[](gpointer klass, gpointer) {
        auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
        indicator_class->fallback = nullptr;
        indicator_class->unfallback = nullptr;
      },
      sizeof(AppIndicator), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

AppIndicator* make_indicator(const NSStatusItem::impl_t& impl) {
  auto* indicator = static_cast<AppIndicator*>(
      g_object_new(indicator_type(), "id", impl.identifier.c_str(), "category", "ApplicationStatus",
                   "icon-name", impl.icon.c_str(), "icon-theme-path", impl.icon_folder.c_str(),
                   nullptr));
  if (indicator != nullptr) {
    app_indicator_set_title(indicator, impl.title.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(impl.gtk_menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  }
  return indicator;
}

// The indicator asks for its session connection and for the tray's owner at once; when the
// owner's answer comes first it never reaches the tray, and says so by staying unconnected.
// A new indicator asks again.
constexpr guint tray_answer_seconds = 5;

gboolean recheck_tray(gpointer data) {
  auto& impl = *static_cast<NSStatusItem::impl_t*>(data);
  gboolean connected = FALSE;
  g_object_get(impl.indicator, "connected", &connected, nullptr);
  if (connected || !check_tray().empty()) {
    impl.recheck = 0;
    return G_SOURCE_REMOVE;
  }
  // The lost indicator holds a reference to itself and keeps its item's path: both go first.
  g_object_run_dispose(G_OBJECT(impl.indicator));
  g_object_unref(impl.indicator);
  impl.indicator = make_indicator(impl);
  if (impl.indicator == nullptr) {
    impl.recheck = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

} // namespace

NSStatusItem::NSStatusItem(std::unique_ptr<impl_t> impl) : m_impl(std::move(impl)) {}
NSStatusItem::~NSStatusItem() = default;

std::variant<std::shared_ptr<NSStatusItem>, std::string>
NSStatusItem::create(std::string identifier, const NSImage& image, std::string toolTip,
                     std::shared_ptr<NSMenu> menu, NSMenuAction action) {
  if (auto error = check_tray(); !error.empty()) {
    return error;
  }
  if (!menu) {
    return std::string{"no menu"};
  }
  auto impl = std::make_unique<impl_t>();
  impl->identifier = std::move(identifier);
  impl->menu = std::move(menu);
  impl->action = std::move(action);
  impl->title = std::move(toolTip);
  impl->gtk_menu = build_menu(*impl->menu, *impl);
  g_object_ref_sink(impl->gtk_menu);
  impl->icon_folder = std::string{g_get_user_runtime_dir()} + "/" + impl->identifier + "-status-item";
  impl->icon = icon_name(impl->identifier, image);
  if (!write_icon(impl->icon_folder, impl->icon, image)) {
    return std::string{"the icon could not be written to " + impl->icon_folder};
  }
  impl->indicator = make_indicator(*impl);
  if (impl->indicator == nullptr) {
    return std::string{"the status item could not be made"};
  }
  impl->recheck = g_timeout_add_seconds(tray_answer_seconds, recheck_tray, impl.get());
  return std::make_shared<NSStatusItem>(std::move(impl));
}

void NSStatusItem::setImage(const NSImage& image) {
  const std::string name = icon_name(m_impl->identifier, image);
  if (write_icon(m_impl->icon_folder, name, image)) {
    m_impl->icon = name;
    app_indicator_set_icon_full(m_impl->indicator, name.c_str(), m_impl->title.c_str());
  }
}

void NSStatusItem::setToolTip(std::string toolTip) {
  m_impl->title = std::move(toolTip);
  app_indicator_set_title(m_impl->indicator, m_impl->title.c_str());
}
