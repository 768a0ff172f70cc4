#pragma once
// What the engine makes on its first start in a home: its key and certificate, and the plugin
// registry GStreamer makes there. A home that holds them is what a user who ran the engine
// before has; a test that checks the first start itself leaves its home fresh.
#include <filesystem>
#include <string>
#include <vector>

#include "kept_state.h"

namespace test {

class kept_engine_home_t {
public:
  // home: the engine's HOME; cache: GStreamer's cache folder (XDG_CACHE_HOME), home/.cache when
  // empty. The n-th engine home of this process takes the n-th kept key and certificate, so
  // the engines of one case still differ.
  explicit kept_engine_home_t(const std::filesystem::path& home, const std::filesystem::path& cache = {});

  // Before a start: gives the home the kept ones it does not hold yet.
  void give();
  // Once the engine answers: keeps what it made on this start for later cases.
  void keep_made() const;

private:
  std::string credentials_set_;
  std::vector<kept_file_t> credentials_;
  std::vector<kept_file_t> registry_;
  bool credentials_found_ = false;
  bool registry_found_ = false;
};

} // namespace test
