#include "kept_engine_home.h"

#include <system_error>

namespace test {
namespace {

namespace fs = std::filesystem;

constexpr const char* registry_set = "gstreamer-registry";

bool all_exist(const std::vector<kept_file_t>& files) {
  std::error_code ec;
  for (const auto& f : files) {
    if (!fs::exists(f.path, ec)) {
      return false;
    }
  }
  return true;
}

} // namespace

kept_engine_home_t::kept_engine_home_t(const fs::path& home, const fs::path& cache)
    : credentials_set_{nth_kept_set("engine", "")},
      credentials_{{"key.pem", home / ".config" / "brindlow" / "credentials" / "cakey.pem"},
                   {"cert.pem", home / ".config" / "brindlow" / "credentials" / "cacert.pem"}},
      registry_{{"registry.bin",
                 (cache.empty() ? home / ".cache" : cache) / "gstreamer-1.0" / "registry.x86_64.bin"}} {}

void kept_engine_home_t::give() {
  credentials_found_ = fs::exists(credentials_[0].path) || take_kept(credentials_set_, credentials_);
  registry_found_ = all_exist(registry_) || take_kept(registry_set, registry_);
}

void kept_engine_home_t::keep_made() const {
  if (!credentials_found_ && all_exist(credentials_)) {
    keep(credentials_set_, credentials_);
  }
  if (!registry_found_ && all_exist(registry_)) {
    keep(registry_set, registry_);
  }
}

} // namespace test
