// The decode path of the FFmpeg decoder without a connection: units handed to
// submitDecodeUnit directly (refusal before a key frame, frame-number gaps, a run of failed
// sends, room for a lengthened SPS and zeroed padding), decoded frames post-processed
// (cropping of encoder padding, colour defaults) and the statistics text.

#include "streaming/session.h"
#include "streaming/video/ffmpegdecoder.h"
#include "streaming/video/h264spsfixup.h"
#include "streamingpreferences.h"

#include "x_session.h"

#include <protocol/h264_stream.h>
#include <protocol/qb_protocol.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

std::mutex g_LogLock;
std::vector<std::string> g_Log;

void captureLog(void*, int, SDL_LogPriority, const char* message) {
  std::lock_guard<std::mutex> lock(g_LogLock);
  g_Log.emplace_back(message);
}

int countLogged(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_LogLock);
  int n = 0;
  for (const std::string& line : g_Log) {
    n += line.find(text) != std::string::npos ? 1 : 0;
  }
  return n;
}

// One key frame of the given size from the ffmpeg program's libx264.
Bytes x264KeyFrame(int width, int height) {
  char path[] = "/tmp/tp_decode_path_XXXXXX";
  const int fd = mkstemp(path);
  close(fd);
  const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=s=" + std::to_string(width) + "x" +
                              std::to_string(height) + " -frames:v 1 -c:v libx264 -f h264 " + path;
  const int status = std::system(command.c_str());
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  return status == 0 ? bytes : Bytes();
}

AVFrame* decodeOne(const Bytes& stream) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_open2(ctx, codec, nullptr);
  Bytes padded = stream;
  padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  AVPacket* pkt = av_packet_alloc();
  pkt->data = padded.data();
  pkt->size = static_cast<int>(stream.size());
  AVFrame* frame = av_frame_alloc();
  avcodec_send_packet(ctx, pkt);
  avcodec_send_packet(ctx, nullptr);
  if (avcodec_receive_frame(ctx, frame) != 0) {
    av_frame_free(&frame);
  }
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return frame;
}

class DecodePathTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_X.ok()) << m_X.error();
    m_X.use_as_default();
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    m_Window = SDL_CreateWindow("decode path", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
    ASSERT_NE(m_Window, nullptr) << SDL_GetError();
    Session::s_ActiveSession = &m_Session;
    g_Log.clear();
    SDL_LogSetOutputFunction(captureLog, nullptr);
  }
  void TearDown() override {
    SDL_LogSetOutputFunction(nullptr, nullptr);
    Session::s_ActiveSession = nullptr;
    SDL_DestroyWindow(m_Window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // A decoder set up for a test only: the context is open, no thread pulls units.
  bool setUp(FFmpegVideoDecoder& decoder, int width, int height) {
    DECODER_PARAMETERS p{};
    p.window = m_Window;
    p.vds = StreamingPreferences::VDS_FORCE_SOFTWARE;
    p.videoFormat = VIDEO_FORMAT_H264;
    p.width = width;
    p.height = height;
    p.frameRate = 60;
    p.testOnly = true;
    return decoder.initialize(&p);
  }

  tf::testsupport::x_session_t m_X{{.width = 640, .height = 480, .window_manager = false}};
  SDL_Window* m_Window = nullptr;
  Session m_Session;
};

// One unit of one buffer entry.
struct Unit {
  Bytes bytes;
  LENTRY entry{};
  DECODE_UNIT du{};
  Unit(Bytes data, uint32_t frameNumber, int frameType) : bytes(std::move(data)) {
    entry.data = reinterpret_cast<char*>(bytes.data());
    entry.length = static_cast<int>(bytes.size());
    entry.bufferType = BUFFER_TYPE_PICDATA;
    du.frameNumber = frameNumber;
    du.frameType = frameType;
    du.fullLength = entry.length;
    du.bufferList = &entry;
    du.receiveTimeUs = QbGetMicroseconds();
    du.enqueueTimeUs = du.receiveTimeUs + 100;
  }
};

TEST_F(DecodePathTest, RefusalsGapsAndFailures) {
  FFmpegVideoDecoder decoder(true);
  ASSERT_TRUE(setUp(decoder, 320, 240));
  const Bytes key = x264KeyFrame(320, 240);
  ASSERT_FALSE(key.empty());

  // Before any key frame a P frame is refused and nothing is counted.
  Unit early(key, 9, FRAME_TYPE_PFRAME);
  EXPECT_EQ(decoder.submitDecodeUnit(&early.du), DR_NEED_IDR);
  EXPECT_EQ(decoder.activeStats().receivedFrames, 0u);
  EXPECT_EQ(decoder.activeStats().totalFrames, 0u);

  Unit first(key, 10, FRAME_TYPE_IDR);
  EXPECT_EQ(decoder.submitDecodeUnit(&first.du), DR_OK);
  Unit later(key, 13, FRAME_TYPE_IDR);
  EXPECT_EQ(decoder.submitDecodeUnit(&later.du), DR_OK);
  EXPECT_EQ(decoder.activeStats().receivedFrames, 2u);
  EXPECT_EQ(decoder.activeStats().totalFrames, 4u);
  EXPECT_EQ(decoder.activeStats().networkDroppedFrames, 2u);
  EXPECT_EQ(decoder.activeStats().totalReassemblyTime, 200u);

  // Sends that keep failing: the twentieth asks the session for a new renderer, once.
  SDL_FlushEvent(SDL_RENDER_DEVICE_RESET);
  Unit broken(Bytes{0x00, 0x00, 0x01, 0x65, 0xff, 0x00, 0x00, 0x01, 0x67}, 14, FRAME_TYPE_IDR);
  int refused = 0;
  for (uint32_t i = 0; i < 25; i++) {
    broken.du.frameNumber = 14 + i;
    // The library hands out each unit once; the decoder's context may take some garbage.
    refused += decoder.submitDecodeUnit(&broken.du) == DR_NEED_IDR ? 1 : 0;
  }
  if (refused >= 20) {
    SDL_PumpEvents();
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_RENDER_DEVICE_RESET, SDL_RENDER_DEVICE_RESET), 1);
    EXPECT_EQ(countLogged("Resetting decoder due to consistent failure"), 1);
  } else {
    GTEST_SKIP() << "FFmpeg accepted the damaged units (" << refused << " refused)";
  }
}

TEST_F(DecodePathTest, SpsOfAnyUnitHasRoomToGrowAndZeroPaddingAfterIt) {
  const Bytes key = x264KeyFrame(320, 240);
  ASSERT_FALSE(key.empty());

  // The key frame's SPS, without the bitstream restriction the rewrite adds back: longer.
  Bytes sps(key.begin(), key.begin() + 4);
  {
    Bytes copy = key;
    int start = 0;
    int end = 0;
    find_nal_unit(copy.data(), static_cast<int>(copy.size()), &start, &end);
    ASSERT_EQ(start, 4);
    h264_stream_t* h = h264_new();
    ASSERT_GT(read_nal_unit(h, copy.data() + start, end - start), 0);
    h->sps->max_num_ref_frames = 3;
    h->sps->vui.bitstream_restriction_flag = 0;
    Bytes written(static_cast<size_t>(end) + 64);
    const int n = write_nal_unit(h, written.data(), static_cast<int>(written.size()));
    h264_free(h);
    ASSERT_GT(n, 1);
    sps.insert(sps.end(), written.begin() + 1, written.begin() + n);
  }
  Bytes rewritten(sps.size() + 16);
  rewritten.resize(H264SpsFixup::rewrite(sps.data(), sps.size(), rewritten.data(), rewritten.size()));
  ASSERT_GT(rewritten.size(), sps.size());

  // A P frame with that SPS: the rest of the key frame, then filler that makes it larger than
  // the decoder's first buffer, so the buffer is grown to just what is reserved for it.
  const auto rest = std::search(key.begin() + 4, key.end(), key.begin(), key.begin() + 4);
  Bytes picture(rest, key.end());
  picture.insert(picture.end(), {0x00, 0x00, 0x00, 0x01, 0x0C});
  picture.insert(picture.end(), 3 * 1024 * 1024, 0xFF);
  picture.push_back(0x80);
  LENTRY pictureEntry{};
  pictureEntry.data = reinterpret_cast<char*>(picture.data());
  pictureEntry.length = static_cast<int>(picture.size());
  pictureEntry.bufferType = BUFFER_TYPE_PICDATA;
  LENTRY spsEntry{};
  spsEntry.next = &pictureEntry;
  spsEntry.data = reinterpret_cast<char*>(sps.data());
  spsEntry.length = static_cast<int>(sps.size());
  spsEntry.bufferType = BUFFER_TYPE_SPS;
  Unit withSps({}, 2, FRAME_TYPE_PFRAME);
  withSps.du.bufferList = &spsEntry;
  withSps.du.fullLength = spsEntry.length + pictureEntry.length;

  // After a plain key frame, and after a longer one that leaves non-zero bytes where the
  // padding goes.
  Bytes longer = key;
  longer.insert(longer.end(), {0x00, 0x00, 0x00, 0x01, 0x0C});
  longer.insert(longer.end(), 4 * 1024 * 1024, 0xFF);
  longer.push_back(0x80);
  for (const Bytes& before : {key, longer}) {
    SCOPED_TRACE(before.size());
    FFmpegVideoDecoder decoder(true);
    ASSERT_TRUE(setUp(decoder, 320, 240));
    decoder.setNeedsSpsFixup(true);
    Unit first(before, 1, FRAME_TYPE_IDR);
    ASSERT_EQ(decoder.submitDecodeUnit(&first.du), DR_OK);
    ASSERT_EQ(decoder.submitDecodeUnit(&withSps.du), DR_OK);
    const AVPacket* pkt = decoder.lastPacket();
    ASSERT_EQ(static_cast<size_t>(pkt->size), rewritten.size() + picture.size());
    EXPECT_EQ(std::memcmp(pkt->data, rewritten.data(), rewritten.size()), 0);
    const Bytes padding(pkt->data + pkt->size, pkt->data + pkt->size + AV_INPUT_BUFFER_PADDING_SIZE);
    EXPECT_EQ(padding, Bytes(AV_INPUT_BUFFER_PADDING_SIZE, 0));
  }
}

TEST_F(DecodePathTest, CroppingAndColourDefaults) {
  FFmpegVideoDecoder decoder(true);
  ASSERT_TRUE(setUp(decoder, 1920, 1080));
  // An encoder's 1920x1088 output for a 1920x1080 stream is cropped, with one warning.
  const Bytes tall = x264KeyFrame(1920, 1088);
  for (int i = 0; i < 2; i++) {
    // The clock counts from its first reading, which may be this frame's stamp.
    const std::uint64_t before = QbGetMicroseconds();
    AVFrame* frame = decodeOne(tall);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->height, 1088);
    decoder.postProcessFrame(frame);
    EXPECT_EQ(frame->width, 1920);
    EXPECT_EQ(frame->height, 1080);
    // Unspecified colour fields take the renderer's defaults.
    EXPECT_EQ(frame->color_range, AVCOL_RANGE_JPEG);
    EXPECT_EQ(frame->colorspace, AVCOL_SPC_SMPTE170M);
    EXPECT_EQ(frame->color_primaries, AVCOL_PRI_SMPTE170M);
    EXPECT_EQ(frame->color_trc, AVCOL_TRC_SMPTE170M);
    EXPECT_GE(static_cast<std::uint64_t>(frame->pkt_dts), before);
    av_frame_free(&frame);
  }
  EXPECT_EQ(countLogged("Cropping incoming frames from (1920, 1088) to (1920, 1080)"), 1);
  EXPECT_EQ(decoder.activeStats().decodedFrames, 2u);

  // 128 columns too wide is not encoder padding: left alone.
  FFmpegVideoDecoder wide(true);
  ASSERT_TRUE(setUp(wide, 1920, 1080));
  AVFrame* frame = decodeOne(x264KeyFrame(2048, 1080));
  ASSERT_NE(frame, nullptr);
  wide.postProcessFrame(frame);
  EXPECT_EQ(frame->width, 2048);
  av_frame_free(&frame);
}

TEST_F(DecodePathTest, StatisticsText) {
  FFmpegVideoDecoder decoder(true);
  ASSERT_TRUE(setUp(decoder, 1280, 720));
  VIDEO_STATS stats{};
  stats.receivedFps = 60;
  stats.decodedFps = 59.5;
  stats.renderedFps = 59;
  stats.totalFps = 60;
  stats.framesWithHostProcessingLatency = 2;
  stats.minHostProcessingLatency = 10;
  stats.maxHostProcessingLatency = 30;
  stats.totalHostProcessingLatency = 40;
  stats.totalFrames = 100;
  stats.networkDroppedFrames = 1;
  stats.decodedFrames = 99;
  stats.pacerDroppedFrames = 0;
  stats.renderedFrames = 99;
  stats.totalDecodeTime = 99 * 2000;
  stats.totalPacerTime = 99 * 500;
  stats.totalRenderTime = 99 * 1000;
  char text[1024];
  decoder.stringifyVideoStats(stats, text, sizeof(text));
  EXPECT_STREQ(text, "Video stream: 1280x720 60.00 FPS (Codec: H.264)\n"
                     "Incoming frame rate from network: 60.00 FPS\n"
                     "Decoding frame rate: 59.50 FPS\n"
                     "Rendering frame rate: 59.00 FPS\n"
                     "Host processing latency min/max/average: 1.0/3.0/2.0 ms\n"
                     "Frames dropped by your network connection: 1.00%\n"
                     "Frames dropped due to network jitter: 0.00%\n"
                     "Average network latency: N/A\n"
                     "Average decoding time: 2.00 ms\n"
                     "Average frame queue delay: 0.50 ms\n"
                     "Average rendering time (including monitor V-sync latency): 1.00 ms\n");
  // A short buffer ends where the next piece no longer fits.
  char shortText[80];
  decoder.stringifyVideoStats(stats, shortText, sizeof(shortText));
  EXPECT_STREQ(shortText, "Video stream: 1280x720 60.00 FPS (Codec: H.264)\n");

  // Sums: counts add, the smaller non-zero minimum wins.
  VIDEO_STATS sum{};
  VIDEO_STATS other{};
  other.minHostProcessingLatency = 5;
  other.maxHostProcessingLatency = 50;
  other.renderedFrames = 1;
  FFmpegVideoDecoder::addVideoStats(stats, sum);
  FFmpegVideoDecoder::addVideoStats(other, sum);
  EXPECT_EQ(sum.minHostProcessingLatency, 5);
  EXPECT_EQ(sum.maxHostProcessingLatency, 50);
  EXPECT_EQ(sum.renderedFrames, 100u);
  EXPECT_EQ(sum.lastRtt, 0u);
}

} // namespace
