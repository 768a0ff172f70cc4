#include "CoreGraphics/CGEventAccess.h"

#include "TCC/permission_store.h"

bool CGPreflightPostEventAccess() {
  return macsim::tcc::get("accessibility") == macsim::tcc::state_e::granted;
}

bool CGRequestPostEventAccess() {
  return macsim::tcc::prompt("accessibility") == macsim::tcc::state_e::granted;
}
