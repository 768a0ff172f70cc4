#pragma once
// Recovery: signing this device back into an account with one of its recovery codes, and the
// file of recovery codes saved for the user.

#include "account/devices.h"
#include "cloud/records.h"

#include <vector>

namespace account {

// The sign-in's account of what the recovery changed, for the page to show.
nlohmann::json recovery_report(const cloud::SessionResponse& session);

// Signs this device in to the account `typed_account` with `code`; the report, or the text.
Answer recovery_sign_in(const webshell::App& app, std::string_view label,
                        std::string_view typed_account, std::string_view code);

// The recovery-codes file of the account `account_id`.
std::string recovery_codes_text(std::string_view account_id, const std::vector<std::string>& codes);

// Saves the codes of the signed-in account into Downloads; {"file", "path"}, or the text.
Answer recovery_codes_save(const webshell::App& app, std::string_view label,
                           const std::vector<std::string>& codes);

} // namespace account
