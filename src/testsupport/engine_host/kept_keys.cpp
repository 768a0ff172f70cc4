#include "kept_keys.h"

#include <unistd.h>

#include <atomic>
#include <system_error>

namespace test {
namespace {

namespace fs = std::filesystem;

fs::path kept_dir(const std::string& name) {
  return fs::path{TF_KEPT_KEYS_DIR} / name;
}

} // namespace

bool take_kept_pair(const std::string& name, const fs::path& key, const fs::path& cert) {
  const fs::path dir = kept_dir(name);
  std::error_code ec;
  if (!fs::is_regular_file(dir / "key.pem", ec) || !fs::is_regular_file(dir / "cert.pem", ec)) {
    return false;
  }
  fs::create_directories(key.parent_path(), ec);
  fs::create_directories(cert.parent_path(), ec);
  if (!fs::copy_file(dir / "key.pem", key, fs::copy_options::overwrite_existing, ec) ||
      !fs::copy_file(dir / "cert.pem", cert, fs::copy_options::overwrite_existing, ec)) {
    fs::remove(key, ec);
    fs::remove(cert, ec);
    return false;
  }
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                  ec);
  return true;
}

void keep_pair(const std::string& name, const fs::path& key, const fs::path& cert) {
  static std::atomic<int> made{0};
  const fs::path dir = kept_dir(name);
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    return;
  }
  // Filled beside its place and renamed into it, so a case never sees half a pair.
  const fs::path part = dir.parent_path() / (name + ".part-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(made++));
  fs::create_directories(part, ec);
  if (!ec && fs::copy_file(key, part / "key.pem", ec) && fs::copy_file(cert, part / "cert.pem", ec)) {
    fs::rename(part, dir, ec);
  }
  fs::remove_all(part, ec);
}

} // namespace test
