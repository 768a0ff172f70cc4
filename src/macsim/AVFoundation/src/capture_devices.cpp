#include "AVFoundation/AVCaptureDevice.h"

#include <CoreAudio/macsim_pulse.h>

namespace {

// USB sources count as external devices, the rest as built-in microphones.
AVCaptureDeviceType type_of(const macsim::pulse::source_info_t& s) {
  return s.bus == "usb" ? AVCaptureDeviceTypeExternal : AVCaptureDeviceTypeMicrophone;
}

std::vector<AVCaptureDeviceRef> audio_devices(const std::vector<AVCaptureDeviceType>& types) {
  std::vector<AVCaptureDeviceRef> out;
  auto sources = macsim::pulse::list_sources();
  if (!sources) {
    return out;
  }
  for (auto type : types) {
    for (const auto& s : *sources) {
      if (!s.monitor && type_of(s) == type) {
        out.push_back(std::make_shared<AVCaptureDevice>(s.name, s.description, type));
      }
    }
  }
  return out;
}

} // namespace

std::vector<AVCaptureDeviceRef> AVCaptureDevice::devicesWithMediaType(AVMediaType media_type) {
  if (media_type != AVMediaTypeAudio) {
    return {};
  }
  return audio_devices({AVCaptureDeviceTypeMicrophone, AVCaptureDeviceTypeExternal});
}

AVCaptureDeviceDiscoverySession AVCaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(
    const std::vector<AVCaptureDeviceType>& types, AVMediaType media_type,
    AVCaptureDevicePosition) {
  AVCaptureDeviceDiscoverySession session;
  if (media_type == AVMediaTypeAudio) {
    session.devices_ = audio_devices(types);
  }
  return session;
}
