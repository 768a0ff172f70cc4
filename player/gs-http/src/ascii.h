#pragma once
// Character classes of the reply texts that are plain ASCII, not XML.

namespace gs_http {

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace gs_http
