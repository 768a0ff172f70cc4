#include "TCC/permission_store.h"

#include "atomic_file/atomic_file.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace macsim::tcc {
namespace {

std::mutex store_mutex;
std::map<std::string, state_e, std::less<>> answered;
std::map<std::string, int, std::less<>> prompts;
std::map<std::string, state_e, std::less<>> prompt_answers;
bool left_open = false;

struct entry_t {
  std::string service;
  std::string state;
};

// Splits a script into service=state entries, in order.
std::vector<entry_t> split_script(std::string_view rest) {
  std::vector<entry_t> entries;
  while (!rest.empty()) {
    auto end = rest.find_first_of(",; \t\r\n");
    auto entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (entry.empty()) {
      continue;
    }
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) {
      entries.push_back({std::string{entry}, {}});
      continue;
    }
    entries.push_back({std::string{entry.substr(0, eq)}, std::string{entry.substr(eq + 1)}});
  }
  return entries;
}

std::optional<state_e> find_in_script(std::string_view script, std::string_view service,
                                      const char* origin) {
  std::optional<state_e> found;
  for (auto& entry : split_script(script)) {
    if (entry.service != service) {
      continue;
    }
    if (auto state = parse_state(entry.state)) {
      found = state; // the last entry for a service wins
    } else {
      std::fprintf(stderr, "%s: unknown permission state in [%s=%s]\n", origin,
                   entry.service.c_str(), entry.state.c_str());
    }
  }
  return found;
}

std::optional<state_e> from_environment(std::string_view service) {
  const char* script = std::getenv(environment_variable);
  if (script == nullptr) {
    return std::nullopt;
  }
  return find_in_script(script, service, environment_variable);
}

const char* store_file() {
  const char* path = std::getenv(file_variable);
  return path != nullptr && *path != '\0' ? path : nullptr;
}

std::string read_whole(const char* path) {
  std::ifstream in{path, std::ios::binary};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Rewrites the file with service set to state, keeping every other entry. The new text
// goes to a temporary file first so a reader never sees half of it.
void write_to_file(const char* path, std::string_view service, state_e state) {
  std::string text;
  bool replaced = false;
  for (auto& entry : split_script(read_whole(path))) {
    if (entry.service == service) {
      if (replaced) {
        continue;
      }
      entry.state = state_name(state);
      replaced = true;
    }
    text += entry.service + '=' + entry.state + '\n';
  }
  if (!replaced) {
    text += std::string{service} + '=' + state_name(state) + '\n';
  }
  if (const auto failed = atomic_file::replace(path, text, 0600)) {
    std::fprintf(stderr, "%s: cannot replace [%s]: %s\n", file_variable, path,
                 failed.message().c_str());
  }
}

// The writable layer, without the environment below it. store_mutex held.
std::optional<state_e> from_writable_layer(std::string_view service) {
  if (const char* path = store_file()) {
    return find_in_script(read_whole(path), service, file_variable);
  }
  if (auto it = answered.find(service); it != answered.end()) {
    return it->second;
  }
  return std::nullopt;
}

state_e get_locked(std::string_view service) {
  if (auto state = from_writable_layer(service)) {
    return *state;
  }
  return from_environment(service).value_or(state_e::granted);
}

void set_locked(std::string_view service, state_e state) {
  if (const char* path = store_file()) {
    write_to_file(path, service, state);
    return;
  }
  answered.insert_or_assign(std::string{service}, state);
}

} // namespace

std::optional<state_e> parse_state(std::string_view text) {
  if (text == "granted") {
    return state_e::granted;
  }
  if (text == "denied") {
    return state_e::denied;
  }
  if (text == "restricted") {
    return state_e::restricted;
  }
  if (text == "not_determined") {
    return state_e::not_determined;
  }
  return std::nullopt;
}

const char* state_name(state_e state) {
  switch (state) {
  case state_e::granted:
    return "granted";
  case state_e::denied:
    return "denied";
  case state_e::restricted:
    return "restricted";
  case state_e::not_determined:
    break;
  }
  return "not_determined";
}

state_e get(std::string_view service) {
  std::lock_guard lock{store_mutex};
  return get_locked(service);
}

void set(std::string_view service, state_e state) {
  std::lock_guard lock{store_mutex};
  set_locked(service, state);
}

void reset() {
  std::lock_guard lock{store_mutex};
  answered.clear();
  prompts.clear();
  prompt_answers.clear();
  left_open = false;
}

state_e prompt(std::string_view service) {
  std::lock_guard lock{store_mutex};
  ++prompts[std::string{service}];
  auto state = get_locked(service);
  if (state != state_e::not_determined) {
    return state;
  }
  if (auto it = prompt_answers.find(service); it != prompt_answers.end()) {
    set_locked(service, it->second);
    return it->second;
  }
  return state;
}

int prompt_count(std::string_view service) {
  std::lock_guard lock{store_mutex};
  auto it = prompts.find(service);
  return it == prompts.end() ? 0 : it->second;
}

void set_prompt_answer(std::string_view service, state_e answer) {
  std::lock_guard lock{store_mutex};
  prompt_answers.insert_or_assign(std::string{service}, answer);
}

void leave_prompts_open(bool open) {
  std::lock_guard lock{store_mutex};
  left_open = open;
}

bool prompts_left_open() {
  std::lock_guard lock{store_mutex};
  return left_open;
}

} // namespace macsim::tcc
