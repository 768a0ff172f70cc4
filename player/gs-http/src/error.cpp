#include "gs_http/error.h"

#include <cstring>

namespace gs_http {

IoError IoError::from_errno(int e) {
  char buffer[256];
  // GNU strerror_r returns the text, which need not be in the buffer.
  const char* text = ::strerror_r(e, buffer, sizeof buffer);
  return IoError{IoKind::Os, e, std::string{text} + " (os error " + std::to_string(e) + ")"};
}

std::string HttpError::text() const {
  if (const auto* s = as_status()) {
    return s->message + " (" + std::to_string(s->code) + ")";
  }
  if (const auto* n = as_network()) {
    return n->message;
  }
  return as_message()->message;
}

std::ostream& operator<<(std::ostream& out, const HttpError& error) {
  return out << error.text();
}

} // namespace gs_http
