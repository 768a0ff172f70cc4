// Delivery through the desktop notification service on the session bus. One dispatch
// thread owns the bus connection: a notification on screen is only an entry in a table,
// and its answer arrives as a signal on that thread, so no thread waits for a user.

#include "UserNotifications/UserNotifications.h"

#include <gio/gio.h>

#include <cstdlib>
#include <map>
#include <thread>
#include <utility>

namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
constexpr const char* service_interface = "org.freedesktop.Notifications";

struct job_t;

class delivery_t {
public:
  static delivery_t& get() {
    // Lives for the whole process: answers may still arrive while it exits.
    static auto* instance = new delivery_t;
    return *instance;
  }

  void set_app_name(std::string name) {
    std::lock_guard lock{m_mutex};
    m_app_name = std::move(name);
  }
  void set_delegate(std::shared_ptr<UNUserNotificationCenterDelegate> delegate) {
    std::lock_guard lock{m_mutex};
    m_delegate = std::move(delegate);
  }
  void set_categories(std::vector<UNNotificationCategory> categories) {
    std::lock_guard lock{m_mutex};
    m_categories.clear();
    for (auto& category : categories) {
      m_categories[category.identifier] = std::move(category.actions);
    }
  }
  void add(const UNNotificationRequest& request, std::function<void(const std::string&)> done);

private:
  delivery_t() : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {
    std::thread([this] {
      g_main_context_push_thread_default(m_context);
      g_main_loop_run(m_loop);
    }).detach();
  }

  // Dispatch thread only from here on.
  std::string connect();
  void send(job_t* job);
  void answered(const char* sender, guint32 id, std::string action);
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* signal, GVariant* parameters, gpointer self);

  std::mutex m_mutex;
  std::string m_app_name;
  std::shared_ptr<UNUserNotificationCenterDelegate> m_delegate;
  std::map<std::string, std::vector<UNNotificationAction>> m_categories;

  GMainContext* m_context;
  GMainLoop* m_loop;
  GDBusConnection* m_connection = nullptr;
  std::string m_address;
  guint m_subscription = 0;
  // (the service's unique name, its notification id) → our request identifier. Only the
  // service that showed a notification may answer it.
  std::map<std::pair<std::string, guint32>, std::string> m_shown;
};

struct job_t {
  delivery_t* delivery;
  UNNotificationRequest request;
  std::vector<UNNotificationAction> actions;
  std::string app_name;
  std::function<void(const std::string&)> done;
};

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

void delivery_t::add(const UNNotificationRequest& request,
                     std::function<void(const std::string&)> done) {
  auto* job = new job_t{this, request, {}, {}, std::move(done)};
  {
    std::lock_guard lock{m_mutex};
    job->app_name = m_app_name;
    if (const auto it = m_categories.find(request.content.categoryIdentifier);
        it != m_categories.end()) {
      job->actions = it->second;
    }
  }
  g_main_context_invoke_full(
      m_context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<job_t*>(data);
        job->delivery->send(job);
        return G_SOURCE_REMOVE;
      },
      job, nullptr);
}

// The session bus named by the environment now; a test's private bus may replace another.
std::string delivery_t::connect() {
  // Never a bus started on demand for us: the desktop session names its bus.
  const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool runtime_bus = runtime && *runtime &&
                           g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
  if ((!named || !*named) && !runtime_bus) {
    return "no session bus";
  }
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    return error_text(error);
  }
  const std::string wanted = address;
  g_free(address);
  if (m_connection && !g_dbus_connection_is_closed(m_connection) && wanted == m_address) {
    return {};
  }
  if (m_connection) {
    g_dbus_connection_signal_unsubscribe(m_connection, m_subscription);
    g_object_unref(m_connection);
    m_connection = nullptr;
    m_shown.clear();
  }
  m_connection = g_dbus_connection_new_for_address_sync(
      wanted.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!m_connection) {
    return error_text(error);
  }
  g_dbus_connection_set_exit_on_close(m_connection, FALSE);
  m_address = wanted;
  m_subscription = g_dbus_connection_signal_subscribe(
      m_connection, service_name, service_interface, nullptr, service_path, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &delivery_t::on_signal, this, nullptr);
  return {};
}

void delivery_t::send(job_t* job) {
  std::unique_ptr<job_t> owned{job};
  if (const auto error = connect(); !error.empty()) {
    if (owned->done) {
      owned->done(error);
    }
    return;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // "default" is the click on the notification itself; it has no button.
  g_variant_builder_add(&actions, "s", UNNotificationDefaultActionIdentifier);
  g_variant_builder_add(&actions, "s", "");
  for (const auto& action : owned->actions) {
    g_variant_builder_add(&actions, "s", action.identifier.c_str());
    g_variant_builder_add(&actions, "s", action.title.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GDBusMessage* message =
      g_dbus_message_new_method_call(service_name, service_path, service_interface, "Notify");
  // The service's own time-out; no sound or icon of our choosing.
  g_dbus_message_set_body(message,
                          g_variant_new("(susssasa{sv}i)", owned->app_name.c_str(), 0u, "",
                                        owned->request.content.title.c_str(),
                                        owned->request.content.body.c_str(), &actions, &hints, -1));
  g_dbus_connection_send_message_with_reply(
      m_connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, 25000, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<job_t> job{static_cast<job_t*>(data)};
        GError* error = nullptr;
        GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(
            G_DBUS_CONNECTION(source), result, &error);
        std::string failure;
        if (!reply) {
          failure = error_text(error);
        } else if (g_dbus_message_to_gerror(reply, &error)) {
          failure = error_text(error);
        } else if (GVariant* body = g_dbus_message_get_body(reply);
                   body && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
          guint32 id = 0;
          g_variant_get(body, "(u)", &id);
          const char* sender = g_dbus_message_get_sender(reply);
          job->delivery->m_shown[{sender ? sender : "", id}] = job->request.identifier;
        } else {
          failure = "the notification service gave no notification id";
        }
        if (reply) {
          g_object_unref(reply);
        }
        if (job->done) {
          job->done(failure);
        }
      },
      owned.release());
  g_object_unref(message);
}

void delivery_t::on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                           const gchar* signal, GVariant* parameters, gpointer self) {
  auto* delivery = static_cast<delivery_t*>(self);
  const std::string name = signal;
  if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    delivery->answered(sender, id, action);
  } else if (name == "NotificationClosed" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    delivery->answered(sender, id, UNNotificationDismissActionIdentifier);
  }
}

// The first answer for a notification counts; the service closes it after an action, and
// that close is no second answer.
void delivery_t::answered(const char* sender, guint32 id, std::string action) {
  const auto it = m_shown.find({sender ? sender : "", id});
  if (it == m_shown.end()) {
    return;
  }
  UNNotificationResponse response{it->second, std::move(action)};
  m_shown.erase(it);
  std::shared_ptr<UNUserNotificationCenterDelegate> delegate;
  {
    std::lock_guard lock{m_mutex};
    delegate = m_delegate;
  }
  if (delegate) {
    delegate->didReceiveNotificationResponse(response);
  }
}

} // namespace

void UNUserNotificationCenter::setDelegate(
    std::shared_ptr<UNUserNotificationCenterDelegate> delegate) {
  delivery_t::get().set_delegate(std::move(delegate));
}

void UNUserNotificationCenter::setNotificationCategories(
    std::vector<UNNotificationCategory> categories) {
  delivery_t::get().set_categories(std::move(categories));
}

void UNUserNotificationCenter::addNotificationRequest(
    const UNNotificationRequest& request, std::function<void(const std::string&)> completion) {
  delivery_t::get().add(request, std::move(completion));
}

namespace macsim::user_notifications {
void set_bundle_identifier(const std::string& identifier) {
  delivery_t::get().set_app_name(identifier);
}
} // namespace macsim::user_notifications
