#include "CoreGraphics/CGScreenCaptureAccess.h"

#include "TCC/permission_store.h"

bool CGPreflightScreenCaptureAccess() {
  return macsim::tcc::get("screen") == macsim::tcc::state_e::granted;
}

bool CGRequestScreenCaptureAccess() {
  return macsim::tcc::prompt("screen") == macsim::tcc::state_e::granted;
}
