// The six Opus multistream layouts and the encode thread.
#include <opus/opus_multistream.h>

#include <algorithm>
#include <cstring>

#include "audio/audio.h"
#include "core/logging.h"
#include "platform/common.h"

namespace audio {

namespace {
constexpr int sample_rate = 48000;
constexpr std::size_t max_packet_bytes = 1400;

using encoder_t = util::uniq_ptr<OpusMSEncoder, util::Destroy<opus_multistream_encoder_destroy>>;

encoder_t make_encoder(const layout_t& layout, int* error) {
  return encoder_t{opus_multistream_encoder_create(
      sample_rate, layout.channel_count, layout.streams, layout.coupled_streams,
      layout.mapping.data(), OPUS_APPLICATION_RESTRICTED_LOWDELAY, error)};
}
} // namespace

const std::array<stream_layout_t, 6> stream_configs{{
    {48000, 2, 1, 1, platf::speaker::map_stereo, 96000},
    {48000, 2, 1, 1, platf::speaker::map_stereo, 512000},
    {48000, 6, 4, 2, platf::speaker::map_surround51, 256000},
    {48000, 6, 6, 0, platf::speaker::map_surround51, 1536000},
    {48000, 8, 5, 3, platf::speaker::map_surround71, 450000},
    {48000, 8, 8, 0, platf::speaker::map_surround71, 2048000},
}};

int map_stream(int channels, bool high_quality) {
  const int hq = high_quality ? 1 : 0;
  switch (channels) {
  case 8:
    return 4 + hq;
  case 6:
    return 2 + hq;
  case 2:
    return hq;
  default:
    return 0;
  }
}

layout_t choose_layout(const config_t& config) {
  const auto& row =
      stream_configs[map_stream(config.channels, config.flags[config_t::HIGH_QUALITY])];
  layout_t layout{row.channel_count, row.streams, row.coupled_streams, {}, row.bitrate};
  if (config.flags[config_t::CUSTOM_SURROUND_PARAMS]) {
    layout.channel_count = config.custom_params.channel_count;
    layout.streams = config.custom_params.streams;
    layout.coupled_streams = config.custom_params.coupled_streams;
    layout.mapping = config.custom_params.mapping;
  } else {
    std::copy_n(row.mapping, row.channel_count, layout.mapping.begin());
  }
  return layout;
}

std::optional<std::string> check_config(const config_t& config) {
  switch (config.packet_duration) {
  case 5:
  case 10:
  case 20:
  case 40:
  case 60:
    break;
  default:
    return "packet duration of " + std::to_string(config.packet_duration) +
           " ms is not an Opus frame size";
  }
  const layout_t layout = choose_layout(config);
  if (layout.channel_count < 1 || layout.channel_count > int(layout.mapping.size())) {
    return "channel count " + std::to_string(layout.channel_count) + " is outside 1 to 8";
  }
  // Opus checks the rest of the layout (stream counts, mapping entries, every coupled
  // stream having both channels); a trial encoder tells before anything is opened.
  int opus_error = OPUS_OK;
  if (!make_encoder(layout, &opus_error)) {
    return std::string("surround layout refused by Opus: ") + opus_strerror(opus_error);
  }
  return std::nullopt;
}

void encodeThread(sample_queue_t samples, config_t config, stream::session_t* session,
                  packet_queue_t packets) {
  const layout_t layout = choose_layout(config);
  platf::set_thread_name("audio::encode");
  platf::adjust_thread_priority(platf::thread_priority_e::responsive);

  int opus_error = OPUS_OK;
  encoder_t encoder;
  if (config.packet_duration > 0 && layout.channel_count >= 1 &&
      layout.channel_count <= int(layout.mapping.size())) {
    encoder = make_encoder(layout, &opus_error);
  } else {
    opus_error = OPUS_BAD_ARG;
  }
  if (!encoder) {
    // This capture stays silent; the producer is told by the stopped queue.
    TF_LOG(error) << "Couldn't create Opus encoder: " << opus_strerror(opus_error);
    samples->stop();
    return;
  }
  // A constant-bitrate packet must fit the 1400-byte buffer, or Opus starves the last
  // streams and their channels go silent (the high-quality surround rows at 10 ms and up).
  const int fitting = int((std::int64_t(max_packet_bytes) - 2 * layout.streams) * 8000 /
                          std::max(config.packet_duration, 1));
  const int bitrate = std::min(layout.bitrate, fitting);
  opus_multistream_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bitrate));
  opus_multistream_encoder_ctl(encoder.get(), OPUS_SET_VBR(0));
  TF_LOG(info) << "Opus initialized: " << sample_rate / 1000 << " kHz, " << layout.channel_count
               << " channels, " << bitrate / 1000 << " kbps (total), LOWDELAY";

  const int frame_size = config.packet_duration * 48;
  const std::size_t block_floats = std::size_t(layout.channel_count) * std::size_t(frame_size);
  while (auto block = samples->pop()) {
    if (block->size() != block_floats) {
      // Opus would read past a short block.
      TF_LOG(debug) << "audio: dropping a block of " << block->size() << " samples, expected "
                    << block_floats;
      continue;
    }
    util::buffer_t<std::uint8_t> out{max_packet_bytes};
    const int bytes = opus_multistream_encode_float(encoder.get(), block->data(), frame_size,
                                                    out.data(), opus_int32(max_packet_bytes));
    if (bytes < 0) {
      // Only this capture ends: the packet queue may be shared by every player session.
      TF_LOG(error) << "Couldn't encode audio: " << opus_strerror(bytes);
      samples->stop();
      break;
    }
    util::buffer_t<std::uint8_t> packet{std::size_t(bytes)};
    std::memcpy(packet.data(), out.data(), std::size_t(bytes));
    packets->raise(session, std::move(packet));
  }
}

} // namespace audio
