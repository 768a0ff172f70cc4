#include "openssl_error.h"

#include <openssl/err.h>

namespace gs_http::detail {

std::string openssl_reason(const std::string& fallback) {
  const unsigned long first = ERR_get_error();
  ERR_clear_error();
  if (first == 0) {
    return fallback;
  }
  const char* library = ERR_lib_error_string(first);
  const char* reason = ERR_reason_error_string(first);
  std::string out;
  if (library) {
    out += library;
    out += ": ";
  }
  if (reason) {
    out += reason;
  } else {
    char text[256];
    ERR_error_string_n(first, text, sizeof text);
    out += text;
  }
  return out;
}

} // namespace gs_http::detail
