#include "kept_place.h"

#include <system_error>
#include <utility>

namespace test {

kept_place_t::kept_place_t(std::string set, std::vector<kept_file_t> files)
    : set_{std::move(set)}, files_{std::move(files)} {
  std::error_code ec;
  for (const auto& f : files_) {
    had_ = had_ || std::filesystem::exists(f.path, ec);
  }
  had_ = had_ || take_kept(set_, files_);
}

kept_place_t::~kept_place_t() {
  keep_made();
}

void kept_place_t::keep_made() {
  std::error_code ec;
  for (const auto& f : files_) {
    if (had_ || !std::filesystem::is_regular_file(f.path, ec)) {
      return;
    }
  }
  keep(set_, files_);
  had_ = true;
}

} // namespace test
