#pragma once
// UserNotifications stand-in (the parts this program uses).

#include <functional>
#include <mutex>
#include <vector>

enum UNAuthorizationStatus : long {
  UNAuthorizationStatusNotDetermined = 0,
  UNAuthorizationStatusDenied = 1,
  UNAuthorizationStatusAuthorized = 2,
  UNAuthorizationStatusProvisional = 3,
  UNAuthorizationStatusEphemeral = 4,
};

enum UNAuthorizationOptions : unsigned long {
  UNAuthorizationOptionBadge = 1 << 0,
  UNAuthorizationOptionSound = 1 << 1,
  UNAuthorizationOptionAlert = 1 << 2,
};

namespace macsim::user_notifications {
// Test hook: an unresponsive center keeps every settings request unanswered; switching it
// back drops the requests that were kept.
void set_unresponsive(bool unresponsive);
} // namespace macsim::user_notifications

struct UNNotificationSettings {
  UNAuthorizationStatus authorizationStatus;
};

class UNUserNotificationCenter {
public:
  static UNUserNotificationCenter& currentNotificationCenter();

  // The answer comes through the handler. The stand-in answers on the calling thread,
  // unless a test made the center unresponsive: then the handler is kept and never run.
  void getNotificationSettingsWithCompletionHandler(
      std::function<void(const UNNotificationSettings&)> handler);
  // Shows the permission prompt when the user has not decided yet.
  void requestAuthorizationWithOptions(unsigned long options,
                                       std::function<void(bool granted)> handler);

private:
  friend void macsim::user_notifications::set_unresponsive(bool);
  UNUserNotificationCenter() = default;
  std::mutex mutex_;
  std::vector<std::function<void(const UNNotificationSettings&)>> unanswered_;
};
