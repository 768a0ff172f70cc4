#pragma once
// OpenSSL's reason for the last failure, for the messages of the host client.

#include <string>

namespace gs_http::detail {

// Drains the thread's OpenSSL error queue: "library: reason" of the earliest error, or the
// fallback when the queue is empty.
std::string openssl_reason(const std::string& fallback = "unknown error");

} // namespace gs_http::detail
