#pragma once
// Rows across a rounded box. Along a row the box's qx = |x + 0.5 - centre| - half falls, then
// rises, column after column; a test of qx that holds for every qx below one where it holds
// is true on one run of columns around the lowest. The painters find such runs (the straight
// stretch with one coverage, the card a shadow leaves alone) by halving, so a row costs its
// edge pixels and not its width.

#include <cstdint>
#include <vector>

namespace kp_coach::row_spans {

// Columns from <= i < to of a row, counted from its first painted column.
struct run_t {
  std::int32_t from = 0, to = 0;
};

// Where the row's qx table is least (the first such column).
inline std::int32_t lowest(const std::vector<double>& qx) {
  std::int32_t low = 0;
  for (std::size_t i = 1; i < qx.size(); ++i) {
    if (qx[i] < qx[static_cast<std::size_t>(low)]) low = static_cast<std::int32_t>(i);
  }
  return low;
}

// The run of the n columns around low where holds(i) is true: holds is a test of qx[i] as
// above. When it fails at low the run is empty, from == to == low, so the columns before it
// and from it on are still the whole row.
template <class Holds>
run_t run_where(std::int32_t n, std::int32_t low, const Holds& holds) {
  if (n <= 0 || !holds(low)) return {low, low};
  std::int32_t lo = 0, hi = low; // holds(hi)
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (holds(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  const std::int32_t from = hi;
  lo = low, hi = n - 1; // holds(lo)
  while (lo < hi) {
    const std::int32_t mid = hi - (hi - lo) / 2;
    if (holds(mid)) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return {from, lo + 1};
}

} // namespace kp_coach::row_spans
