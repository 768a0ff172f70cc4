#pragma once
// One object served on a session bus under a well-known name, from a thread with a main
// context of its own so a test need not pump a loop: the desktop services an app run meets.

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace apptest {

class BusService {
public:
  // Serves the first interface of `xml` at `path` through `vtable` (its calls get `data`) and
  // owns `name` on the bus at `bus_address`; returns once it owns the name or could not.
  // `vtable` and `data` outlive the service.
  BusService(const std::string& bus_address, const char* name, const char* path, const char* xml,
             const GDBusInterfaceVTable& vtable, void* data);
  ~BusService();
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  bool owned() const { return m_owned; }
  // The service's connection, for the signals its object sends; null without one.
  GDBusConnection* connection() const { return m_bus; }

private:
  void serve(const std::string& address, const char* name, const char* path, const char* xml,
             const GDBusInterfaceVTable& vtable, void* data, std::promise<void>& started);

  GMainContext* m_context = g_main_context_new();
  GMainLoop* m_loop = g_main_loop_new(m_context, FALSE);
  GDBusConnection* m_bus = nullptr;
  std::atomic<bool> m_owned{false};
  std::thread m_thread;
};

} // namespace apptest
