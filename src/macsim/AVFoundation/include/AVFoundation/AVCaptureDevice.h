#pragma once
// Capture devices and the capture authorization per media type: the "microphone" entry of
// the permission store for audio, "camera" for video. Audio devices are the PulseAudio
// server's sources other than sink monitors (none when no server answers).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using AVMediaType = std::string_view;
inline constexpr AVMediaType AVMediaTypeAudio = "soun";
inline constexpr AVMediaType AVMediaTypeVideo = "vide";

enum AVAuthorizationStatus : long {
  AVAuthorizationStatusNotDetermined = 0,
  AVAuthorizationStatusRestricted = 1,
  AVAuthorizationStatusDenied = 2,
  AVAuthorizationStatusAuthorized = 3,
};

using AVCaptureDeviceType = std::string_view;
inline constexpr AVCaptureDeviceType AVCaptureDeviceTypeMicrophone =
    "AVCaptureDeviceTypeMicrophone";
inline constexpr AVCaptureDeviceType AVCaptureDeviceTypeExternal = "AVCaptureDeviceTypeExternal";

enum AVCaptureDevicePosition : long {
  AVCaptureDevicePositionUnspecified = 0,
};

class AVCaptureDevice;
using AVCaptureDeviceRef = std::shared_ptr<AVCaptureDevice>;

class AVCaptureDevice {
public:
  AVCaptureDevice(std::string unique_id, std::string localized_name, AVCaptureDeviceType type)
      : unique_id_{std::move(unique_id)}, localized_name_{std::move(localized_name)}, type_{type} {}

  const std::string& uniqueID() const { return unique_id_; }
  const std::string& localizedName() const { return localized_name_; }
  AVCaptureDeviceType deviceType() const { return type_; }

  // Every device of the media type (audio: microphones first, then external ones).
  static std::vector<AVCaptureDeviceRef> devicesWithMediaType(AVMediaType media_type);

  static AVAuthorizationStatus authorizationStatusForMediaType(AVMediaType media_type);
  // Shows the system's access prompt when the user has not decided yet; the handler gets
  // whether access is granted afterwards. Any other media type is answered with false.
  static void requestAccessForMediaType(AVMediaType media_type,
                                        const std::function<void(bool granted)>& handler);

private:
  std::string unique_id_;
  std::string localized_name_;
  AVCaptureDeviceType type_;
};

// The devices of the given types (in the order of the types) and media type.
class AVCaptureDeviceDiscoverySession {
public:
  static AVCaptureDeviceDiscoverySession
  discoverySessionWithDeviceTypes(const std::vector<AVCaptureDeviceType>& types,
                                  AVMediaType media_type, AVCaptureDevicePosition position);
  const std::vector<AVCaptureDeviceRef>& devices() const { return devices_; }

private:
  std::vector<AVCaptureDeviceRef> devices_;
};
