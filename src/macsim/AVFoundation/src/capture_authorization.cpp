#include "AVFoundation/AVCaptureDevice.h"

#include "TCC/permission_store.h"

namespace {

const char* service_of(AVMediaType media_type) {
  if (media_type == AVMediaTypeAudio) {
    return "microphone";
  }
  if (media_type == AVMediaTypeVideo) {
    return "camera";
  }
  return nullptr;
}

AVAuthorizationStatus status_of(macsim::tcc::state_e state) {
  switch (state) {
  case macsim::tcc::state_e::granted:
    return AVAuthorizationStatusAuthorized;
  case macsim::tcc::state_e::denied:
    return AVAuthorizationStatusDenied;
  case macsim::tcc::state_e::restricted:
    return AVAuthorizationStatusRestricted;
  case macsim::tcc::state_e::not_determined:
    break;
  }
  return AVAuthorizationStatusNotDetermined;
}

} // namespace

AVAuthorizationStatus AVCaptureDevice::authorizationStatusForMediaType(AVMediaType media_type) {
  const char* service = service_of(media_type);
  // An unknown media type is never authorized.
  return service ? status_of(macsim::tcc::get(service)) : AVAuthorizationStatusDenied;
}

void AVCaptureDevice::requestAccessForMediaType(AVMediaType media_type,
                                                const std::function<void(bool)>& handler) {
  const char* service = service_of(media_type);
  const auto state = service ? macsim::tcc::prompt(service) : macsim::tcc::state_e::denied;
  // Nobody answers a prompt left open: the handler is never called.
  if (state == macsim::tcc::state_e::not_determined && macsim::tcc::prompts_left_open()) {
    return;
  }
  const bool granted = state == macsim::tcc::state_e::granted;
  if (handler) {
    handler(granted);
  }
}
