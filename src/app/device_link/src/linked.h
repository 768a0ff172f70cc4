#pragma once
// What the new device's commands share: the answer that shows a waiting link request with its
// words, and the end of a link that made this device part of the account.

#include "cloud/records.h"

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace webshell {
class App;
}

namespace device_link {

// {"link_request": {"id", "expires_at", "words"}} for a request made with `code` and `public_key`.
nlohmann::json link_request_answer(const cloud::LinkRequestStarted& request, std::string_view code,
                                   std::string_view public_key);

// This device joined an account: the wait to enrol it (held for the account it left) is
// cleared when `clear_enroll_wait`, the page hears it in a toast, and the state is pushed.
void announce_linked(const webshell::App& app, bool clear_enroll_wait);

} // namespace device_link
