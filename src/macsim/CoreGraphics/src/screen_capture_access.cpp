#include "CoreGraphics/CGScreenCaptureAccess.h"

#include "TCC/permission_store.h"

bool CGPreflightScreenCaptureAccess() {
  return macsim::tcc::get("screen") == macsim::tcc::state_e::granted;
}
