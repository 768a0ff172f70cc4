#pragma once
// A place a program fills on its first start (an identity folder's key and certificate, say):
// it is given a kept set's files when it holds none of them yet, as a user who ran the program
// before has them, and what the program made there is kept for later cases (kept_state.h).
#include <string>
#include <vector>

#include "kept_state.h"

namespace test {

class kept_place_t {
public:
  // set: the kept set, one of nth_kept_set's for a place of its own within a case.
  kept_place_t(std::string set, std::vector<kept_file_t> files);
  // Keeps what was made there (keep_made).
  ~kept_place_t();
  kept_place_t(const kept_place_t&) = delete;
  kept_place_t& operator=(const kept_place_t&) = delete;

  // Keeps the files made there, once all are, when the place had none of its own at the start
  // and was given none.
  void keep_made();

private:
  std::string set_;
  std::vector<kept_file_t> files_;
  bool had_ = false;
};

} // namespace test
