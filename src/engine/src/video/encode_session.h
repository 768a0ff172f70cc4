#pragma once
// Opening an encode session: the chosen family makes it from the encode device that
// converts the captured images. What the session then does is the session class's own.

#include <memory>

#include "video/encode_device.h"
#include "video/video.h"

namespace platf {
class display_t;
} // namespace platf

namespace video {

struct encoder_t;

// width, height: the size of the captured images. Nothing when the family cannot open
// the request on this device; a device that is not FFmpeg-style gets no session.
std::unique_ptr<encode_session_t>
make_encode_session(platf::display_t* display, const encoder_t& encoder, const config_t& request,
                    int width, int height, std::unique_ptr<platf::encode_device_t> device);

} // namespace video
