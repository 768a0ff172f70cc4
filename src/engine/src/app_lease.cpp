// Placeholder until the lease server lands: no desktop app holds a lease.
#include "app_lease.h"

namespace app_lease {
bool present() { return false; }
} // namespace app_lease
