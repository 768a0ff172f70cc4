#include "UserNotifications/UserNotifications.h"

#include <atomic>

#include "TCC/permission_store.h"

namespace {

std::atomic<bool> unresponsive{false};

UNAuthorizationStatus status_of(macsim::tcc::state_e state) {
  switch (state) {
  case macsim::tcc::state_e::granted:
    return UNAuthorizationStatusAuthorized;
  case macsim::tcc::state_e::denied:
  case macsim::tcc::state_e::restricted:
    return UNAuthorizationStatusDenied;
  case macsim::tcc::state_e::not_determined:
    break;
  }
  return UNAuthorizationStatusNotDetermined;
}

} // namespace

UNUserNotificationCenter& UNUserNotificationCenter::currentNotificationCenter() {
  static UNUserNotificationCenter instance;
  return instance;
}

void UNUserNotificationCenter::getNotificationSettingsWithCompletionHandler(
    std::function<void(const UNNotificationSettings&)> handler) {
  if (unresponsive.load()) {
    std::lock_guard lock{mutex_};
    unanswered_.push_back(std::move(handler));
    return;
  }
  if (handler) {
    handler(UNNotificationSettings{status_of(macsim::tcc::get("notifications"))});
  }
}

void UNUserNotificationCenter::requestAuthorizationWithOptions(unsigned long /*options*/,
                                                               std::function<void(bool)> handler) {
  bool granted = macsim::tcc::prompt("notifications") == macsim::tcc::state_e::granted;
  if (handler) {
    handler(granted);
  }
}

namespace macsim::user_notifications {
void set_unresponsive(bool value) {
  unresponsive = value;
  if (!value) {
    auto& center = UNUserNotificationCenter::currentNotificationCenter();
    std::vector<std::function<void(const UNNotificationSettings&)>> dropped;
    {
      std::lock_guard lock{center.mutex_};
      dropped.swap(center.unanswered_);
    }
  }
}
} // namespace macsim::user_notifications
