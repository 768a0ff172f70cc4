#pragma once
// Capture authorization per media type: the "microphone" entry of the permission store for
// audio, "camera" for video.

#include <functional>
#include <string_view>

using AVMediaType = std::string_view;
inline constexpr AVMediaType AVMediaTypeAudio = "soun";
inline constexpr AVMediaType AVMediaTypeVideo = "vide";

enum AVAuthorizationStatus : long {
  AVAuthorizationStatusNotDetermined = 0,
  AVAuthorizationStatusRestricted = 1,
  AVAuthorizationStatusDenied = 2,
  AVAuthorizationStatusAuthorized = 3,
};

class AVCaptureDevice {
public:
  static AVAuthorizationStatus authorizationStatusForMediaType(AVMediaType media_type);
  // Shows the system's access prompt when the user has not decided yet; the handler gets
  // whether access is granted afterwards. Any other media type is answered with false.
  static void requestAccessForMediaType(AVMediaType media_type,
                                        const std::function<void(bool granted)>& handler);
};
