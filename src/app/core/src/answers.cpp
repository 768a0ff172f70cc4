#include "core/answers.h"

#include "logger.h"
#include "logging/logging.h"
#include "webshell/runtime.h"

namespace core {

std::function<void(int)> room_answer_handler(AnswerTargets targets, std::string path) {
  return [targets = std::move(targets), path = std::move(path)](int answer) {
    if (answer == 2) {
      targets.show_main_window();
      return;
    }
    if (answer != 0 && answer != 1) {
      return;
    }
    const std::string target = path + (answer == 1 ? "admit" : "reject");
    targets.spawn([post = targets.cloud_post_empty, target] {
      const std::string error = post(target);
      if (!error.empty()) {
        logger.warn("room answer failed: " + error);
      }
    });
  };
}

std::function<void(int)> guest_answer_handler(AnswerTargets targets, std::string guest_id,
                                              GuestRequest request) {
  return [targets = std::move(targets), guest_id = std::move(guest_id), request](int answer) {
    if (answer == 2) {
      targets.show_main_window();
      return;
    }
    if (answer != 0 && answer != 1) {
      return;
    }
    auto give = request == GuestRequest::waiting ? targets.answer_guest : targets.answer_control;
    targets.spawn([give, guest_id, allow = answer == 1] {
      const std::string error = give(guest_id, allow);
      if (!error.empty()) {
        logger.warn("answer from notification failed: " + error);
      }
    });
  };
}

void mac_hosting_start(const MacHostingStart& steps) {
  webshell::runtime::spawn_blocking(steps.remove_old_launch_agent).wait();
  if (!steps.mac_host_enabled()) {
    return;
  }
  const std::string error = steps.set_mac_host_on();
  if (!error.empty()) {
    logger.warn("could not start Mac hosting with the app: " + error);
  }
}

} // namespace core
