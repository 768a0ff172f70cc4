// Placeholder until the encoder layer lands: no encoder is probed.
#include "video.h"

#include "logging.h"

namespace video {
int probe_encoders() {
  TF_LOG(debug) << "video: placeholder, encoders not probed";
  return -1;
}
} // namespace video
