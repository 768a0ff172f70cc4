#pragma once
// A private session bus (dbus-daemon) with python3-dbusmock's notification daemon on it. The
// bus becomes the test's session bus while the service lives.

#include "child_process.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace test {

struct shown_notification_t {
  std::uint32_t id = 0; // the service's notification id
  std::string app_name;
  std::string title;
  std::string body;
  std::vector<std::string> actions; // identifier, label, identifier, label, ...
};

class notification_service_t {
public:
  notification_service_t();
  ~notification_service_t();
  notification_service_t(const notification_service_t&) = delete;
  notification_service_t& operator=(const notification_service_t&) = delete;

  bool ok() const { return m_ok; }
  const std::string& address() const { return m_address; }

  // Every notification shown so far, in order.
  std::vector<shown_notification_t> shown();
  // Waits until at least `count` were shown; what was shown by then.
  std::vector<shown_notification_t> wait_for_shown(std::size_t count,
                                                   std::chrono::milliseconds timeout);

  // The user presses a button ("default" is a click on the notification itself).
  bool invoke(std::uint32_t id, const std::string& action);
  // The same signal sent by another client of the bus, not by the service.
  bool invoke_as_another_client(std::uint32_t id, const std::string& action);
  // The notification goes away (reason 2: dismissed by the user).
  bool close(std::uint32_t id, std::uint32_t reason = 2);

private:
  bool emit(const char* signal, const char* signature, const std::string& arguments_text);

  temp_dir_t m_dir;
  std::unique_ptr<child_process_t> m_bus;
  std::unique_ptr<child_process_t> m_service;
  std::string m_address;
  std::string m_saved_address;
  bool m_had_address = false;
  bool m_ok = false;
  struct connection_t;
  std::unique_ptr<connection_t> m_connection;
};

} // namespace test
