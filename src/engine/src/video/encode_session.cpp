#include "video/encode_session.h"

#include "video/video_encoder.h"
#include "video/video_encoder_avcodec.h"

namespace video {

std::unique_ptr<encode_session_t>
make_encode_session(platf::display_t* display, const encoder_t& encoder, const config_t& request,
                    int width, int height, std::unique_ptr<platf::encode_device_t> device) {
  if (!device) {
    return nullptr;
  }
  auto* avcodec_device = dynamic_cast<platf::avcodec_encode_device_t*>(device.get());
  if (!avcodec_device) {
    return nullptr;
  }
  std::unique_ptr<platf::avcodec_encode_device_t> owned{avcodec_device};
  device.release();
  if (encoder.make_session) {
    return encoder.make_session(display, encoder, request, width, height, std::move(owned));
  }
  return make_avcodec_encode_session(display, encoder, request, width, height, std::move(owned));
}

} // namespace video
