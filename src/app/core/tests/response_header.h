#pragma once
// A header of a local scheme's response, found whatever its letter case.

#include "webshell/types.h"

#include <strings.h>

#include <string>

namespace coretest {

// The value of the first header named `name`; empty when there is none.
inline std::string header(const webshell::Response& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      return value;
    }
  }
  return {};
}

} // namespace coretest
