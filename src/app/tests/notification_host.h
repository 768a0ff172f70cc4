#pragma once
// A desktop that shows notifications, for runs of the real app: org.freedesktop.Notifications
// on a session bus, answered from a thread of its own so the test need not pump a loop. Each
// notice is kept as shown; a click on one is its ActionInvoked, then its close.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace apptest {

struct notice_t {
  std::uint32_t id = 0;
  std::string app_name;
  std::string summary;
  std::string body;
  std::vector<std::string> actions; // identifier, label, identifier, label, ...
};

class NotificationHost {
public:
  // Owns the service's name on the bus at `bus_address`; ok() once it does.
  explicit NotificationHost(const std::string& bus_address);
  ~NotificationHost();
  NotificationHost(const NotificationHost&) = delete;
  NotificationHost& operator=(const NotificationHost&) = delete;

  bool ok() const;
  // Every notice shown so far, in order.
  std::vector<notice_t> shown() const;
  // The user picks `action` of notice `id` ("default" is a click on the notice itself), which
  // then closes. False when no such notice is on screen or the signals could not be sent.
  bool invoke(std::uint32_t id, const std::string& action);

private:
  struct impl_t;
  std::unique_ptr<impl_t> m_impl;
};

} // namespace apptest
