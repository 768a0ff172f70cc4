#include "video/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace video {

packet_raw_avcodec::packet_raw_avcodec() : av_packet{av_packet_alloc()} {}

packet_raw_avcodec::~packet_raw_avcodec() {
  av_packet_free(&av_packet);
}

bool packet_raw_avcodec::is_idr() const {
  return av_packet && (av_packet->flags & AV_PKT_FLAG_KEY);
}

std::int64_t packet_raw_avcodec::frame_index() const {
  return av_packet ? av_packet->pts : 0;
}

std::uint8_t* packet_raw_avcodec::data() {
  return av_packet ? av_packet->data : nullptr;
}

std::size_t packet_raw_avcodec::data_size() const {
  return av_packet && av_packet->size > 0 ? static_cast<std::size_t>(av_packet->size) : 0;
}

} // namespace video
