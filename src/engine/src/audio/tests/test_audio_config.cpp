// Opus layouts, the client-parameter check and the encode thread, with the packets decoded
// by libopus and by FFmpeg's own Opus decoder.
#include <gtest/gtest.h>
#include <opus/opus_multistream.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <thread>

#include "audio/audio.h"
#include "audio/tests/audio_test_support.h"
#include "testing/log_capture.h"

namespace {

using audio::config_t;

config_t make_config(int duration, int channels, bool high_quality) {
  config_t c;
  c.packet_duration = duration;
  c.channels = channels;
  c.flags[config_t::HIGH_QUALITY] = high_quality;
  return c;
}

TEST(audio_layouts, rows_and_their_choice) {
  struct row_t {
    int channels;
    bool hq;
    int row;
    int count, streams, coupled, bitrate;
  };
  for (const auto& r : std::vector<row_t>{{2, false, 0, 2, 1, 1, 96000},
                                          {2, true, 1, 2, 1, 1, 512000},
                                          {6, false, 2, 6, 4, 2, 256000},
                                          {6, true, 3, 6, 6, 0, 1536000},
                                          {8, false, 4, 8, 5, 3, 450000},
                                          {8, true, 5, 8, 8, 0, 2048000},
                                          {4, true, 0, 2, 1, 1, 96000},
                                          {0, true, 0, 2, 1, 1, 96000},
                                          {-6, false, 0, 2, 1, 1, 96000}}) {
    SCOPED_TRACE(testing::Message() << r.channels << (r.hq ? " hq" : ""));
    EXPECT_EQ(audio::map_stream(r.channels, r.hq), r.row);
    const auto layout = audio::choose_layout(make_config(10, r.channels, r.hq));
    EXPECT_EQ(layout.channel_count, r.count);
    EXPECT_EQ(layout.streams, r.streams);
    EXPECT_EQ(layout.coupled_streams, r.coupled);
    EXPECT_EQ(layout.bitrate, r.bitrate);
    for (int i = 0; i < r.count; ++i) {
      EXPECT_EQ(layout.mapping[i], i); // identity speaker maps
    }
  }
}

TEST(audio_layouts, custom_parameters_replace_the_layout_but_not_the_bitrate) {
  auto c = make_config(10, 8, true);
  c.flags[config_t::CUSTOM_SURROUND_PARAMS] = true;
  c.custom_params = {4, 2, 2, {3, 2, 1, 0, 0, 0, 0, 0}};
  const auto layout = audio::choose_layout(c);
  EXPECT_EQ(layout.channel_count, 4);
  EXPECT_EQ(layout.streams, 2);
  EXPECT_EQ(layout.coupled_streams, 2);
  EXPECT_EQ(layout.mapping[0], 3);
  EXPECT_EQ(layout.bitrate, 2048000);
  EXPECT_FALSE(audio::check_config(c));
}

TEST(audio_layouts, client_parameters_that_cannot_be_used_are_refused) {
  struct case_t {
    const char* what;
    config_t config;
  };
  auto custom = [](int count, int streams, int coupled, std::array<std::uint8_t, 8> map) {
    auto c = make_config(10, 2, false);
    c.flags[config_t::CUSTOM_SURROUND_PARAMS] = true;
    c.custom_params = {count, streams, coupled, map};
    return c;
  };
  for (const auto& k : std::vector<case_t>{
           {"duration 0", make_config(0, 2, false)},
           {"duration 7", make_config(7, 2, false)},
           {"duration -10", make_config(-10, 2, false)},
           {"duration huge", make_config(1 << 30, 2, false)},
           {"channel count 9 reads past the mapping", custom(9, 5, 4, {0, 1, 2, 3, 4, 5, 6, 7})},
           {"channel count 0", custom(0, 1, 0, {})},
           {"channel count negative", custom(-2, 1, 1, {})},
           {"no streams", custom(2, 0, 0, {0, 1})},
           {"more coupled than streams", custom(2, 1, 2, {0, 1})},
           {"mapping past the streams", custom(2, 1, 1, {0, 7})},
       }) {
    EXPECT_TRUE(audio::check_config(k.config)) << k.what;
  }
  for (int ms : {5, 10, 20, 40, 60}) {
    EXPECT_FALSE(audio::check_config(make_config(ms, 6, true))) << ms;
  }
}

// Runs the encode thread over `blocks` blocks of a sine tone and returns its packets.
std::vector<util::buffer_t<std::uint8_t>> encode_tone(const config_t& config, int blocks,
                                                      double hz) {
  auto mail = std::make_shared<safe::mail_raw_t>();
  auto packets = mail->queue<audio::packet_t>("packets");
  auto samples = std::make_shared<safe::queue_t<std::vector<float>>>(30);
  auto* session = reinterpret_cast<stream::session_t*>(0x1234);
  const auto layout = audio::choose_layout(config);
  const int frames = config.packet_duration * 48;
  std::thread encoder{audio::encodeThread, samples, config, session, packets};
  std::vector<util::buffer_t<std::uint8_t>> out;
  for (int b = 0; b < blocks; ++b) {
    samples->raise(
        test::sine(frames, layout.channel_count, hz, 0.5, std::size_t(b) * std::size_t(frames)));
    auto p = packets->pop(std::chrono::seconds(10));
    EXPECT_TRUE(p);
    if (!p) {
      break;
    }
    EXPECT_EQ(p->first, session);
    EXPECT_LE(p->second.size(), 1400u);
    EXPECT_GT(p->second.size(), 0u);
    out.push_back(std::move(p->second));
  }
  samples->stop();
  encoder.join();
  return out;
}

struct stream_case_t {
  int channels;
  bool hq;
  int duration;
};

// The case's name in test lists: without it the name is the struct's bytes, padding included,
// which differ from build to build.
[[maybe_unused]] void PrintTo(const stream_case_t& c, std::ostream* os) {
  *os << c.channels << "ch_" << c.duration << "ms" << (c.hq ? "_hq" : "");
}

class audio_encode : public testing::TestWithParam<stream_case_t> {};

TEST_P(audio_encode, packets_decode_back_to_the_tone_with_libopus_and_ffmpeg) {
  const auto [channels, hq, duration] = GetParam();
  const auto config = make_config(duration, channels, hq);
  const auto layout = audio::choose_layout(config);
  const double hz = 440;
  const int blocks = 1000 / duration; // one second
  test::log_capture_t log;
  const auto packets = encode_tone(config, blocks, hz);
  ASSERT_EQ(int(packets.size()), blocks);
  EXPECT_TRUE(log.has_prefix(
      ::info.severity,
      "Opus initialized: 48 kHz, " + std::to_string(layout.channel_count) + " channels, " +
          std::to_string(std::min(layout.bitrate, (1400 - 2 * layout.streams) * 8000 / duration) /
                         1000) +
          " kbps (total), LOWDELAY"));

  // libopus
  int err = 0;
  auto* dec = opus_multistream_decoder_create(48000, layout.channel_count, layout.streams,
                                              layout.coupled_streams, layout.mapping.data(), &err);
  ASSERT_EQ(err, OPUS_OK);
  std::vector<float> pcm;
  for (const auto& p : packets) {
    std::vector<float> frame(std::size_t(5760) * std::size_t(layout.channel_count));
    const int n =
        opus_multistream_decode_float(dec, p.data(), opus_int32(p.size()), frame.data(), 5760, 0);
    ASSERT_EQ(n, duration * 48);
    pcm.insert(pcm.end(), frame.begin(), frame.begin() + std::ptrdiff_t(n) * layout.channel_count);
  }
  opus_multistream_decoder_destroy(dec);
  for (int ch = 0; ch < layout.channel_count; ++ch) {
    const auto x = test::channel_of(pcm, layout.channel_count, ch, 4800);
    EXPECT_NEAR(test::zero_crossing_hz(x, 48000), hz, 5) << "channel " << ch;
    EXPECT_NEAR(test::rms(x), 0.5 / std::sqrt(2.0), 0.06) << "channel " << ch;
  }

  // FFmpeg's native decoder, from an OpusHead with the same layout.
  const AVCodec* codec = avcodec_find_decoder_by_name("opus");
  ASSERT_NE(codec, nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  std::vector<std::uint8_t> head{
      'O', 'p', 'u',  's',  'H', 'e', 'a', 'd', 1, std::uint8_t(layout.channel_count),
      0,   0,   0x80, 0xBB, 0,   0,   0,   0};
  if (layout.channel_count > 2 || layout.streams != 1) {
    head.push_back(1);
    head.push_back(std::uint8_t(layout.streams));
    head.push_back(std::uint8_t(layout.coupled_streams));
    head.insert(head.end(), layout.mapping.begin(), layout.mapping.begin() + layout.channel_count);
  } else {
    head.push_back(0);
  }
  ctx->extradata =
      static_cast<std::uint8_t*>(av_mallocz(head.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(head.begin(), head.end(), ctx->extradata);
  ctx->extradata_size = int(head.size());
  ctx->sample_rate = 48000;
  av_channel_layout_default(&ctx->ch_layout, layout.channel_count);
  ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<std::vector<float>> planes(std::size_t(layout.channel_count));
  for (const auto& p : packets) {
    ASSERT_EQ(av_new_packet(pkt, int(p.size())), 0);
    std::copy(p.begin(), p.end(), pkt->data);
    ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
    av_packet_unref(pkt);
    while (avcodec_receive_frame(ctx, frame) == 0) {
      ASSERT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
      for (int ch = 0; ch < layout.channel_count; ++ch) {
        auto* d = reinterpret_cast<const float*>(frame->extended_data[ch]);
        planes[std::size_t(ch)].insert(planes[std::size_t(ch)].end(), d, d + frame->nb_samples);
      }
    }
  }
  // FFmpeg reorders and treats the low-frequency channel of its own layouts specially: the
  // front pair is compared (libopus above checks every channel).
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<float> x(
        planes[std::size_t(ch)].begin() +
            std::min<std::ptrdiff_t>(4800, std::ptrdiff_t(planes[std::size_t(ch)].size())),
        planes[std::size_t(ch)].end());
    ASSERT_GT(x.size(), 24000u);
    EXPECT_NEAR(test::zero_crossing_hz(x, 48000), hz, 5) << "ffmpeg channel " << ch;
    EXPECT_NEAR(test::rms(x), 0.5 / std::sqrt(2.0), 0.06) << "ffmpeg channel " << ch;
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}

INSTANTIATE_TEST_SUITE_P(six_layouts, audio_encode,
                         testing::Values(stream_case_t{2, false, 10}, stream_case_t{2, true, 5},
                                         stream_case_t{6, false, 10}, stream_case_t{6, true, 20},
                                         stream_case_t{8, false, 10}, stream_case_t{8, true, 10}));

TEST(audio_encode_failures,
     an_encode_error_ends_only_this_capture_and_keeps_the_shared_queue_running) {
  test::log_capture_t log;
  auto mail = std::make_shared<safe::mail_raw_t>();
  auto packets = mail->queue<audio::packet_t>(mail::audio_packets);
  auto samples = std::make_shared<safe::queue_t<std::vector<float>>>(30);
  const auto config = make_config(7, 2, false); // not an Opus frame size
  std::thread encoder{audio::encodeThread, samples, config, nullptr, packets};
  samples->raise(std::vector<float>(7 * 48 * 2, 0.0f));
  encoder.join(); // the thread ends by itself
  EXPECT_EQ(log.count("Couldn't encode audio: "), 1);
  EXPECT_FALSE(samples->running());
  EXPECT_TRUE(packets->running());
  EXPECT_TRUE(packets->raise(nullptr, util::buffer_t<std::uint8_t>{3})); // other sessions go on
}

TEST(audio_encode_failures, a_layout_opus_refuses_raises_nothing_and_ends) {
  test::log_capture_t log;
  auto mail = std::make_shared<safe::mail_raw_t>();
  auto packets = mail->queue<audio::packet_t>("packets");
  auto samples = std::make_shared<safe::queue_t<std::vector<float>>>(30);
  auto config = make_config(10, 2, false);
  config.flags[config_t::CUSTOM_SURROUND_PARAMS] = true;
  config.custom_params = {2, 1, 2, {0, 1}};
  std::thread encoder{audio::encodeThread, samples, config, nullptr, packets};
  encoder.join();
  EXPECT_EQ(log.count("Couldn't create Opus encoder: "), 1);
  EXPECT_FALSE(packets->peek());
  EXPECT_TRUE(packets->running());
}

TEST(audio_encode_failures, a_stopped_sample_queue_ends_the_thread_after_the_info_line) {
  test::log_capture_t log;
  auto mail = std::make_shared<safe::mail_raw_t>();
  auto packets = mail->queue<audio::packet_t>("packets");
  auto samples = std::make_shared<safe::queue_t<std::vector<float>>>(30);
  samples->stop();
  std::thread encoder{audio::encodeThread, samples, make_config(10, 2, false), nullptr, packets};
  encoder.join();
  EXPECT_EQ(log.count_severity(::error.severity), 0);
  EXPECT_TRUE(log.contains("Opus initialized: 48 kHz, 2 channels, 96 kbps (total), LOWDELAY"));
  EXPECT_FALSE(packets->peek());
}

} // namespace
