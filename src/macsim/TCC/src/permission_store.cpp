#include "TCC/permission_store.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace macsim::tcc {
namespace {

std::mutex store_mutex;
std::map<std::string, state_e, std::less<>> answered;

std::optional<state_e> from_environment(std::string_view service) {
  const char* script = std::getenv(environment_variable);
  if (script == nullptr) {
    return std::nullopt;
  }
  std::string_view rest{script};
  std::optional<state_e> found;
  while (!rest.empty()) {
    auto end = rest.find_first_of(",; \t");
    auto entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (entry.empty()) {
      continue;
    }
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || entry.substr(0, eq) != service) {
      continue;
    }
    if (auto state = parse_state(entry.substr(eq + 1))) {
      found = state; // the last entry for a service wins
    } else {
      std::fprintf(stderr, "%s: unknown permission state in [%.*s]\n", environment_variable,
                   static_cast<int>(entry.size()), entry.data());
    }
  }
  return found;
}

} // namespace

std::optional<state_e> parse_state(std::string_view text) {
  if (text == "granted") {
    return state_e::granted;
  }
  if (text == "denied") {
    return state_e::denied;
  }
  if (text == "not_determined") {
    return state_e::not_determined;
  }
  return std::nullopt;
}

state_e get(std::string_view service) {
  {
    std::lock_guard lock{store_mutex};
    if (auto it = answered.find(service); it != answered.end()) {
      return it->second;
    }
  }
  return from_environment(service).value_or(state_e::granted);
}

void set(std::string_view service, state_e state) {
  std::lock_guard lock{store_mutex};
  answered.insert_or_assign(std::string{service}, state);
}

void reset() {
  std::lock_guard lock{store_mutex};
  answered.clear();
}

} // namespace macsim::tcc
