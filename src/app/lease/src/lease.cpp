#include "lease/lease.h"

namespace lease {

void lease_socket(const webshell::App&) {}

} // namespace lease
