#pragma once
// The protocol library's input stream running without a host: what the input handler sends is
// taken where the control stream would get it and written out as readable lines, one a
// packet: "pad 0 mask 3 buttons 1000 lt 0 rt 0 ls 0 0 rs 0 0", "arrival 0 type 1 ...".

#include <cstdint>
#include <string>
#include <vector>

namespace input_test {

class capture_t {
public:
  // Starts the stream as for our engine, with these host feature flags.
  explicit capture_t(std::uint32_t hostFeatures = 0);
  ~capture_t();
  capture_t(const capture_t&) = delete;
  capture_t& operator=(const capture_t&) = delete;

  // The lines sent so far.
  std::vector<std::string> lines() const;
  // Waits until a line starting with prefix was sent (up to 5 s).
  bool waitFor(const std::string& prefix) const;
  // Waits until nothing more came for 100 ms, then returns the lines and forgets them.
  std::vector<std::string> settle();
  void clear();
};

// One packet as a line.
std::string describe(const std::vector<std::uint8_t>& packet);

} // namespace input_test
