#pragma once
// UserNotifications stand-in (the parts this program uses).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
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
// The program's bundle identifier, under which its notifications appear (the desktop
// notification service's application name).
void set_bundle_identifier(const std::string& identifier);
} // namespace macsim::user_notifications

// What the user did with a delivered notification: one of the category's action
// identifiers, or one of these two.
inline constexpr const char* UNNotificationDefaultActionIdentifier = "default"; // a click on it
inline constexpr const char* UNNotificationDismissActionIdentifier = "dismiss"; // closed unanswered

struct UNNotificationAction {
  std::string identifier;
  std::string title; // the button's label
};

// A set of buttons that notifications name by `identifier`.
struct UNNotificationCategory {
  std::string identifier;
  std::vector<UNNotificationAction> actions;
};

struct UNNotificationContent {
  std::string title;
  std::string body;
  std::string categoryIdentifier; // empty: no buttons
};

struct UNNotificationRequest {
  std::string identifier;
  UNNotificationContent content;
};

struct UNNotificationResponse {
  std::string requestIdentifier;
  std::string actionIdentifier;
};

// Receives the user's answers. Called on the center's own dispatch thread, one at a time.
class UNUserNotificationCenterDelegate {
public:
  virtual ~UNUserNotificationCenterDelegate() = default;
  virtual void didReceiveNotificationResponse(const UNNotificationResponse& response) = 0;
};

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

  // The delegate is kept until replaced; answers for which none is set are dropped.
  void setDelegate(std::shared_ptr<UNUserNotificationCenterDelegate> delegate);
  void setNotificationCategories(std::vector<UNNotificationCategory> categories);
  // Delivers the notification and returns at once; `completion` gets an empty text once it
  // is on screen, else the error. The answer comes later through the delegate: waiting for
  // it holds no thread.
  void addNotificationRequest(const UNNotificationRequest& request,
                              std::function<void(const std::string& error)> completion);

private:
  friend void macsim::user_notifications::set_unresponsive(bool);
  UNUserNotificationCenter() = default;
  std::mutex mutex_;
  std::vector<std::function<void(const UNNotificationSettings&)>> unanswered_;
};
