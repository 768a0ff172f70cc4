#include "kept_state.h"

#include <child_process.h>

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <system_error>

namespace test {
namespace {

namespace fs = std::filesystem;

fs::path kept_dir(const std::string& set) {
  return fs::path{TF_KEPT_STATE_DIR} / set;
}

} // namespace

bool take_kept(const std::string& set, const std::vector<kept_file_t>& files) {
  const fs::path dir = kept_dir(set);
  std::error_code ec;
  for (const auto& f : files) {
    if (!fs::is_regular_file(dir / f.name, ec)) {
      return false;
    }
  }
  for (const auto& f : files) {
    fs::create_directories(f.path.parent_path(), ec);
    if (!fs::copy_file(dir / f.name, f.path, fs::copy_options::overwrite_existing, ec)) {
      for (const auto& g : files) {
        fs::remove(g.path, ec);
      }
      return false;
    }
  }
  return true;
}

void keep(const std::string& set, const std::vector<kept_file_t>& files) {
  static std::atomic<int> made{0};
  const fs::path dir = kept_dir(set);
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    return;
  }
  // Filled beside its place and renamed into it, so a case never sees half a set.
  const fs::path part =
      dir.parent_path() / (set + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
  fs::create_directories(part, ec);
  bool copied = !ec;
  for (const auto& f : files) {
    copied = copied && fs::copy_file(f.path, part / f.name, ec);
  }
  if (copied) {
    fs::rename(part, dir, ec);
  }
  fs::remove_all(part, ec);
}

bool take_kept_or_make(const std::string& set, const std::vector<kept_file_t>& files,
                       const std::function<bool()>& make) {
  if (take_kept(set, files)) {
    return true;
  }
  if (!make()) {
    return false;
  }
  keep(set, files);
  return true;
}

std::string nth_kept_set(const std::string& kind, const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, int> asked;
  const std::lock_guard<std::mutex> hold{lock};
  // In hex, any name is a valid file name.
  const std::string key = name.empty() ? kind : kind + "-" + hex_of(name);
  return key + "-" + std::to_string(asked[key]++);
}

} // namespace test
