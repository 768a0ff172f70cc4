#pragma once
// What the engine's HTTPS servers and local API need before they start: the host's TLS
// certificate and key files, the web-interface credentials file, the host identifier of
// fresh-state runs and the origin class the local API allows. Also three URL helpers on
// libcurl and the names of request fields whose values never reach the log.

#include <chrono>
#include <string>
#include <string_view>

#include "net/network.h"

namespace http {

// The host's unique identifier: set here in fresh-state runs, else from the state file.
extern std::string unique_id;
// The address class that may reach the local API (option origin_web_ui_allowed).
extern net::net_e origin_web_ui_allowed;

// A download that takes longer than this in all is abandoned.
inline constexpr std::chrono::seconds download_timeout{60};

// Once at start-up, before the servers: creates the certificate and key when either is
// missing and loads the web-interface credentials. 0, or -1 after a logged failure.
int init();

// A new self-signed certificate and key; the key file is owner-only from its creation.
int create_creds(const std::string& pkey, const std::string& cert);

// True when the file holds a JSON object with "username", "password" and "salt".
bool user_creds_exist(const std::string& file);
// Reads the three into config::brindlow. 0 or -1.
int reload_user_creds(const std::string& file);
// Stores the user name with a fresh salt and the salted hash of the password, keeping the
// file's other members; the file is owner-only. The in-memory credentials stay as they are.
// 0 or -1.
int save_user_creds(const std::string& file, const std::string& username,
                    const std::string& password, bool run_our_mom = false);

// Fetches url into file with at least the given TLS version (a CURL_SSLVERSION_ value).
// An HTTP error status, a transfer error or the time-out fail, and leave the file as it
// was; the file is replaced only by a complete download. Blocks the caller.
bool download_file(const std::string& url, const std::string& file, long ssl_version,
                   std::chrono::seconds timeout = download_timeout);

// Percent-encodes every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~".
std::string url_escape(const std::string& text);
// The host of an absolute URL; "" when it has no scheme, cannot be parsed or has no host.
std::string url_get_host(const std::string& url);

// True for the names whose values are logged as "REDACTED" (any letter case).
bool is_secret_field(std::string_view name);

} // namespace http
