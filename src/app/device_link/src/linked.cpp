#include "linked.h"

#include "device_link/words.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

namespace device_link {

nlohmann::json link_request_answer(const cloud::LinkRequestStarted& request, std::string_view code,
                                   std::string_view public_key) {
  const auto words = link_words(code, public_key, request.id);
  return nlohmann::json{
      {"link_request",
       {{"id", request.id}, {"expires_at", request.expires_at}, {"words", {words[0], words[1]}}}}};
}

void announce_linked(const webshell::App& app, bool clear_enroll_wait) {
  if (const auto shell = app.state<shell::Shell>()) {
    if (clear_enroll_wait) {
      shell->set_enroll_wait_until(std::nullopt);
    }
    shell->add_toast_text("This device is linked to your account", "ok");
  }
  shell::push_state(app);
}

} // namespace device_link
