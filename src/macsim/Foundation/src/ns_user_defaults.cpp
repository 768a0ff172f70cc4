#include "Foundation/NSUserDefaults.h"

#include "atomic_file/atomic_file.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Foundation/NSBundle.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* file_variable = "TALLOWFEN_MACSIM_DEFAULTS_FILE";

std::mutex defaults_mutex;

std::string program_name() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec || exe.filename().empty() ? std::string{"program"} : exe.filename().string();
}

// The stored object; empty when there is no file yet. A file that is not a JSON object
// reads as empty and is said so on standard error; it is moved aside, not overwritten,
// before the next change is written.
std::optional<json> read_store(const fs::path& path, bool& corrupt) {
  corrupt = false;
  std::ifstream in{path, std::ios::binary};
  if (!in) {
    return json::object();
  }
  std::stringstream ss;
  ss << in.rdbuf();
  auto value = json::parse(ss.str(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    std::fprintf(stderr, "user defaults: [%s] is not a defaults file; ignoring it\n", path.c_str());
    corrupt = true;
    return std::nullopt;
  }
  return value;
}

json read_for_query(const fs::path& path) {
  bool corrupt = false;
  return read_store(path, corrupt).value_or(json::object());
}

template <class Change> void update_store(const fs::path& path, Change&& change) {
  std::lock_guard lock{defaults_mutex};
  bool corrupt = false;
  auto value = read_store(path, corrupt);
  std::error_code ec;
  if (corrupt) {
    fs::rename(path, fs::path{path} += ".corrupt", ec);
    value = json::object();
  }
  change(*value);
  fs::create_directories(path.parent_path(), ec);
  if (const auto failed = atomic_file::replace(path, value->dump(2) + '\n', 0600)) {
    std::fprintf(stderr, "user defaults: cannot replace [%s]: %s\n", path.c_str(),
                 failed.message().c_str());
  }
}

} // namespace

NSUserDefaults& NSUserDefaults::standardUserDefaults() {
  static NSUserDefaults instance;
  return instance;
}

fs::path NSUserDefaults::storePath() const {
  if (const char* file = std::getenv(file_variable); file != nullptr && *file != '\0') {
    return file;
  }
  const char* home = std::getenv("HOME");
  fs::path base = home != nullptr && *home != '\0' ? fs::path{home} : fs::temp_directory_path();
  auto domain = NSBundle::mainBundle().bundleIdentifier().value_or(program_name());
  return base / ".config" / "macsim" / "defaults" / (domain + ".json");
}

std::int64_t NSUserDefaults::integerForKey(std::string_view key) const {
  std::lock_guard lock{defaults_mutex};
  auto store = read_for_query(storePath());
  auto it = store.find(key);
  if (it == store.end() || !it->is_number_integer()) {
    return 0;
  }
  return it->get<std::int64_t>();
}

bool NSUserDefaults::boolForKey(std::string_view key) const {
  std::lock_guard lock{defaults_mutex};
  auto store = read_for_query(storePath());
  auto it = store.find(key);
  return it != store.end() && it->is_boolean() && it->get<bool>();
}

void NSUserDefaults::setInteger(std::int64_t value, std::string_view key) {
  update_store(storePath(), [&](json& store) { store[std::string{key}] = value; });
}

void NSUserDefaults::setBool(bool value, std::string_view key) {
  update_store(storePath(), [&](json& store) { store[std::string{key}] = value; });
}

void NSUserDefaults::removeObjectForKey(std::string_view key) {
  update_store(storePath(), [&](json& store) { store.erase(std::string{key}); });
}
