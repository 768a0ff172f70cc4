#pragma once
// Host certificate, key and web-interface credentials.

#include <string>

namespace http {
int init();
int save_user_creds(const std::string& file, const std::string& username,
                    const std::string& password, bool run_our_mom = false);
} // namespace http
