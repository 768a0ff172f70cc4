#include "notify/notify.h"

#include "logging/logging.h"

#include <UserNotifications/UserNotifications.h>

#include <map>
#include <mutex>
#include <optional>

namespace notify {
namespace {

const logging::Logger logger{"notify"};

constexpr const char* ask_category = "tallowfen.ask";
constexpr const char* accept_action = "accept";
constexpr const char* reject_action = "reject";

struct Pending {
  webshell::App app;
  bool ask = false;
  Action action;
};

// The notifications awaiting their answer, by request identifier. The answer comes as an
// event; nothing else waits for it.
class Registry : public UNUserNotificationCenterDelegate {
public:
  std::string add(Pending pending) {
    std::lock_guard lock(m_mutex);
    auto id = "tallowfen-" + std::to_string(++m_last);
    m_pending.emplace(id, std::move(pending));
    return id;
  }
  std::optional<Pending> take(const std::string& id) {
    std::lock_guard lock(m_mutex);
    const auto it = m_pending.find(id);
    if (it == m_pending.end()) {
      return std::nullopt;
    }
    auto pending = std::move(it->second);
    m_pending.erase(it);
    return pending;
  }

  void didReceiveNotificationResponse(const UNNotificationResponse& response) override {
    auto pending = take(response.requestIdentifier);
    if (!pending) {
      return;
    }
    std::optional<std::uint8_t> code;
    if (response.actionIdentifier == accept_action) {
      code = accepted;
    } else if (response.actionIdentifier == reject_action && pending->ask) {
      code = rejected;
    } else if (response.actionIdentifier == UNNotificationDefaultActionIdentifier) {
      code = clicked;
    }
    if (code && pending->action) {
      pending->app.run_on_main(
          [app = pending->app, action = pending->action, code = *code] { (*action)(app, code); });
    }
  }

private:
  std::mutex m_mutex;
  std::uint64_t m_last = 0;
  std::map<std::string, Pending> m_pending;
};

Registry& registry(const webshell::App& app) {
  static const auto instance = std::make_shared<Registry>();
  // The first call, from whichever thread, names the app to the facility.
  static std::once_flag once;
  std::call_once(once, [&] {
    macsim::user_notifications::set_bundle_identifier(app.context().identifier);
    auto& center = UNUserNotificationCenter::currentNotificationCenter();
    center.setNotificationCategories(
        {{ask_category, {{accept_action, "Accept"}, {reject_action, "Reject"}}}});
    center.setDelegate(instance);
  });
  return *instance;
}

} // namespace

void show(const webshell::App& app, const std::string& title, const std::string& body, bool ask,
          Action action) {
  auto& pending = registry(app);
  const auto id = pending.add({app, ask, std::move(action)});
  UNUserNotificationCenter::currentNotificationCenter().addNotificationRequest(
      {id, {title, body, ask ? ask_category : ""}}, [&pending, id](const std::string& error) {
        if (!error.empty()) {
          pending.take(id);
          logger.warn("notification failed: " + error);
        }
      });
}

void show_with_action(const webshell::App& app, const std::string& title, const std::string& body,
                      std::function<void(const webshell::App&)> on_click) {
  show(app, title, body, false,
       std::make_shared<const std::function<void(const webshell::App&, std::uint8_t)>>(
           [on_click = std::move(on_click)](const webshell::App& app, std::uint8_t) {
             if (on_click) {
               on_click(app);
             }
           }));
}

} // namespace notify
