#include "pill/placement.h"

namespace indicator {

void place_window(const webshell::App&, const webshell::Window&) {}

void settle_after_drag(const webshell::App&, std::uint64_t) {}

} // namespace indicator
