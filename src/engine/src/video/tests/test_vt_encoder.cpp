#include <gtest/gtest.h>

#include <VideoToolbox/macsim_control.h>

#include "video/macos/vt_encoder.h"
#include "video/tests/video_test_support.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>

namespace {

using platf::vt::encoded_frame_t;
using platf::vt::encoder_t;
using video::test::log_capture_t;

class vt_encoder : public ::testing::Test {
protected:
  void SetUp() override { macsim::vt::reset(); }
  void TearDown() override {
    macsim::vt::reset();
    for (auto* buffer : buffers_) {
      CVPixelBufferRelease(buffer);
    }
  }

  platf::vt::settings_t settings(bool hevc) {
    platf::vt::settings_t s;
    s.hevc = hevc;
    s.width = 64;
    s.height = 64;
    s.timescale = 60000;
    s.frame_duration = 1001;
    s.bitrate = 2000000;
    s.matrix = kCVImageBufferYCbCrMatrix_ITU_R_709_2;
    s.transfer = kCVImageBufferTransferFunction_ITU_R_709_2;
    s.primaries = kCVImageBufferColorPrimaries_ITU_R_709_2;
    return s;
  }

  CVPixelBufferRef frame(int seed) {
    buffers_.push_back(video::test::make_pixel_buffer(
        64, 64, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, seed));
    return buffers_.back();
  }

  std::vector<CVPixelBufferRef> buffers_;
};

std::vector<int> nal_types(const std::vector<std::uint8_t>& annexb, bool hevc) {
  std::vector<int> types;
  for (std::size_t i = 0; i + 4 < annexb.size(); ++i) {
    if (annexb[i] == 0 && annexb[i + 1] == 0 && annexb[i + 2] == 0 && annexb[i + 3] == 1) {
      types.push_back(hevc ? (annexb[i + 4] >> 1) & 0x3F : annexb[i + 4] & 0x1F);
    }
  }
  return types;
}

TEST_F(vt_encoder, KeyFramesCarryTheParameterSetsAndTheStreamDecodes) {
  for (const bool hevc : {false, true}) {
    SCOPED_TRACE(hevc ? "HEVC" : "H.264");
    log_capture_t logs;
    auto encoder = encoder_t::create(settings(hevc));
    ASSERT_TRUE(encoder);
    EXPECT_TRUE(logs.contains(std::string{"VideoToolbox: "} + (hevc ? "HEVC" : "H.264") +
                              " 64x64, low-latency rate control"));
    std::vector<std::uint8_t> stream;
    for (int n = 0; n < 4; ++n) {
      encoded_frame_t out;
      ASSERT_EQ(encoder->encode(frame(n), n, n == 0 || n == 2, out), encoder_t::frame);
      EXPECT_EQ(out.frame_index, n);
      EXPECT_EQ(out.key, n == 0 || n == 2) << n;
      const auto types = nal_types(out.data, hevc);
      ASSERT_FALSE(types.empty());
      if (out.key) {
        // All parameter sets first, each behind a start code.
        const std::vector<int> sets = hevc ? std::vector<int>{32, 33, 34} : std::vector<int>{7, 8};
        EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + sets.size()), sets);
      } else {
        for (int type : types) {
          EXPECT_TRUE(hevc ? type < 32 : type < 6) << type;
        }
      }
      stream.insert(stream.end(), out.data.begin(), out.data.end());
    }
    const auto suffix = hevc ? ".h265" : ".h264";
    int frames = 0;
    EXPECT_EQ(video::test::decode_errors(stream, suffix, frames), "");
    EXPECT_EQ(frames, 4);
    const auto fields = video::test::probe(stream, suffix);
    EXPECT_EQ(fields.at("color_primaries"), "bt709");
    EXPECT_EQ(fields.at("color_space"), "bt709");
    EXPECT_EQ(fields.at("color_range"), "tv");
    EXPECT_EQ(encoder->average_bitrate(), 2000000);
  }
}

TEST_F(vt_encoder, FallsBackWithoutLowLatencyRateControl) {
  macsim::vt::set_low_latency_available(false);
  log_capture_t logs;
  auto encoder = encoder_t::create(settings(false));
  ASSERT_TRUE(encoder);
  EXPECT_TRUE(logs.contains("VideoToolbox: no low-latency session (-12908), trying without"));
  EXPECT_TRUE(logs.contains("VideoToolbox: H.264 64x64"));
  EXPECT_FALSE(logs.contains("low-latency rate control"));
  encoded_frame_t out;
  EXPECT_EQ(encoder->encode(frame(0), 0, true, out), encoder_t::frame);
}

TEST_F(vt_encoder, CreationFailureIsLogged) {
  log_capture_t logs;
  auto s = settings(true);
  s.width = 63; // the encoder takes even sizes only
  EXPECT_FALSE(encoder_t::create(s));
  EXPECT_TRUE(logs.contains("VideoToolbox: cannot create a HEVC session: -12902"));
}

TEST_F(vt_encoder, BitrateChanges) {
  auto encoder = encoder_t::create(settings(false));
  ASSERT_TRUE(encoder);
  EXPECT_FALSE(encoder->set_bitrate(0));
  EXPECT_FALSE(encoder->set_bitrate(-5));
  EXPECT_EQ(encoder->average_bitrate(), 2000000);
  EXPECT_EQ(encoder->settings.bitrate, 2000000);

  ASSERT_TRUE(encoder->set_bitrate(20000001));
  EXPECT_EQ(encoder->settings.bitrate, 20000001);
  EXPECT_EQ(encoder->average_bitrate(), 20000001);
  CFTypeRef limits = nullptr;
  ASSERT_EQ(VTSessionCopyProperty(encoder->session, kVTCompressionPropertyKey_DataRateLimits,
                                  nullptr, &limits),
            0);
  long long bytes = 0;
  long long seconds = 0;
  CFNumberGetValue(
      static_cast<CFNumberRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(limits), 0)),
      kCFNumberSInt64Type, &bytes);
  CFNumberGetValue(
      static_cast<CFNumberRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(limits), 1)),
      kCFNumberSInt64Type, &seconds);
  CFRelease(limits);
  EXPECT_EQ(bytes, 2500000);
  EXPECT_EQ(seconds, 1);

  // The new rate is live: frames keep coming.
  encoded_frame_t out;
  EXPECT_EQ(encoder->encode(frame(0), 0, true, out), encoder_t::frame);
  EXPECT_EQ(encoder->encode(frame(1), 1, false, out), encoder_t::frame);
}

// The session is prepared with the rate set before it, so its first frame needs no encoder of
// its own; a later change of rate does (the HEVC encoder cannot change it in place).
TEST_F(vt_encoder, APreparedSessionEncodesItsFirstFrameWithThePreparedEncoder) {
  for (const bool hevc : {false, true}) {
    SCOPED_TRACE(hevc ? "HEVC" : "H.264");
    macsim::vt::reset();
    // 60 frames a second, as the session is prepared for.
    auto s = settings(hevc);
    s.frame_duration = 1000;
    auto encoder = encoder_t::create(s);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(macsim::vt::encoder_opens(), 1);
    encoded_frame_t out;
    ASSERT_EQ(encoder->encode(frame(0), 0, true, out), encoder_t::frame);
    ASSERT_EQ(encoder->encode(frame(1), 1, false, out), encoder_t::frame);
    EXPECT_EQ(macsim::vt::encoder_opens(), 1);

    ASSERT_TRUE(encoder->set_bitrate(3000000));
    ASSERT_EQ(encoder->encode(frame(2), 2, false, out), encoder_t::frame);
    EXPECT_EQ(macsim::vt::encoder_opens(), hevc ? 2 : 1);
  }
}

TEST_F(vt_encoder, DroppedAndMisfiledOutputsMeanNoFrame) {
  using macsim::vt::output_e;
  auto encoder = encoder_t::create(settings(false));
  ASSERT_TRUE(encoder);
  macsim::vt::script_outputs({output_e::drop, output_e::wrong_index, output_e::fragmented});
  encoded_frame_t out;
  EXPECT_EQ(encoder->encode(frame(0), 0, true, out), encoder_t::dropped);
  // The output arrives for frame 2 while frame 1 is awaited: the wait ends, nothing for 1.
  EXPECT_EQ(encoder->encode(frame(1), 1, true, out), encoder_t::dropped);
  EXPECT_TRUE(encoder->pending.empty());
  // A sample in two memory blocks is copied out whole.
  ASSERT_EQ(encoder->encode(frame(2), 3, true, out), encoder_t::frame);
  EXPECT_TRUE(out.key);
  int frames = 0;
  EXPECT_EQ(video::test::decode_errors(out.data, ".h264", frames), "");
  EXPECT_EQ(frames, 1);
}

TEST_F(vt_encoder, FailedOutputsStayFailed) {
  using macsim::vt::output_e;
  for (const auto fault : {output_e::fail, output_e::truncate}) {
    log_capture_t logs;
    auto encoder = encoder_t::create(settings(true));
    ASSERT_TRUE(encoder);
    encoded_frame_t out;
    ASSERT_EQ(encoder->encode(frame(0), 0, true, out), encoder_t::frame);
    macsim::vt::script_outputs({fault});
    EXPECT_EQ(encoder->encode(frame(1), 1, false, out), encoder_t::failure);
    EXPECT_TRUE(logs.contains("VideoToolbox: frame 1 failed: "));
    EXPECT_TRUE(encoder->failed);
    EXPECT_EQ(encoder->encode(frame(2), 2, true, out), encoder_t::failure);
  }
}

TEST_F(vt_encoder, MissingOutputTimesOut) {
  using macsim::vt::output_e;
  log_capture_t logs;
  auto encoder = encoder_t::create(settings(false));
  ASSERT_TRUE(encoder);
  encoded_frame_t out;
  ASSERT_EQ(encoder->encode(frame(0), 7, true, out), encoder_t::frame);
  macsim::vt::script_outputs({output_e::withhold});
  EXPECT_EQ(encoder->encode(frame(1), 8, false, out), encoder_t::failure);
  EXPECT_TRUE(logs.contains("VideoToolbox: no packet for frame 8 within 1 s"));
  EXPECT_EQ(encoder->last_output, 7);
}

// A picture of an NV12 buffer as planar 4:2:0: luma, then Cb, then Cr, each row after row
// without padding.
std::vector<std::uint8_t> planar_of(CVPixelBufferRef buffer) {
  CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  std::vector<std::uint8_t> planes[3];
  for (std::size_t plane = 0; plane < 2; ++plane) {
    const auto* base =
        static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, plane));
    const std::size_t pitch = CVPixelBufferGetBytesPerRowOfPlane(buffer, plane);
    const std::size_t width = CVPixelBufferGetWidthOfPlane(buffer, plane);
    const std::size_t height = CVPixelBufferGetHeightOfPlane(buffer, plane);
    for (std::size_t y = 0; y < height; ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        if (plane == 0) {
          planes[0].push_back(base[y * pitch + x]);
        } else {
          planes[1].push_back(base[y * pitch + 2 * x]);
          planes[2].push_back(base[y * pitch + 2 * x + 1]);
        }
      }
    }
  }
  CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
  for (int p : {1, 2}) {
    planes[0].insert(planes[0].end(), planes[p].begin(), planes[p].end());
  }
  return planes[0];
}

// Every decoded picture of a stream as planar 4:2:0, one after the other, as coded (no range
// conversion).
std::vector<std::uint8_t> decoded_planar(const std::vector<std::uint8_t>& stream, bool hevc) {
  video::test::temp_file_t file{stream, hevc ? ".h265" : ".h264"};
  const std::string command = std::string{"ffmpeg -hide_banner -nostdin -v error -f "} +
                              (hevc ? "hevc" : "h264") + " -i '" + file.path() +
                              "' -f rawvideo -pix_fmt yuv420p - 2>/dev/null";
  std::vector<std::uint8_t> out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::uint8_t chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
      out.insert(out.end(), chunk, chunk + n);
    }
    pclose(pipe);
  }
  return out;
}

int allowed_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

// The encoder splits each picture over its threads (slices for H.264, wavefront rows for
// HEVC); every band of every frame still decodes to the picture that went in.
TEST_F(vt_encoder, PicturesSplitOverThreadsDecodeToTheSourcePicture) {
  constexpr int width = 1280;
  constexpr int height = 720;
  // A quiet host: every core is free.
  macsim::vt::set_free_cores(allowed_cores());
  for (const bool hevc : {false, true}) {
    SCOPED_TRACE(hevc ? "HEVC" : "H.264");
    auto s = settings(hevc);
    s.width = width;
    s.height = height;
    s.bitrate = 40000000;
    auto encoder = encoder_t::create(s);
    ASSERT_TRUE(encoder);
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> source;
    for (int n = 0; n < 3; ++n) {
      buffers_.push_back(video::test::make_pixel_buffer(
          width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, n * 5));
      encoded_frame_t out;
      ASSERT_EQ(encoder->encode(buffers_.back(), n, n == 0, out), encoder_t::frame);
      // Frame n comes out of frame n: splitting adds no delay.
      EXPECT_EQ(out.frame_index, n);
      stream.insert(stream.end(), out.data.begin(), out.data.end());
      const auto picture = planar_of(buffers_.back());
      source.insert(source.end(), picture.begin(), picture.end());
    }
    const auto suffix = hevc ? ".h265" : ".h264";
    if (allowed_cores() >= 3) {
      const auto fields = video::test::trace_headers(stream, suffix);
      if (hevc) {
        EXPECT_EQ(fields.at("entropy_coding_sync_enabled_flag"), "1");
      } else {
        // The last slice of a frame starts below its first macroblock row.
        EXPECT_GT(std::atoi(fields.at("first_mb_in_slice").c_str()), width / 16);
      }
    }
    const auto decoded = decoded_planar(stream, hevc);
    ASSERT_EQ(decoded.size(), source.size());
    // Each band of 64 luma rows (32 of each chroma plane) of each frame close to its source:
    // a slice or row out of place or missing, or chroma taken wrongly, stands out in its band.
    constexpr std::size_t picture = width * height * 3 / 2;
    const auto band_difference = [&](std::size_t at, std::size_t size) {
      double difference = 0;
      for (std::size_t i = at; i < at + size; ++i) {
        difference += std::abs(int{decoded[i]} - int{source[i]});
      }
      return difference / static_cast<double>(size);
    };
    for (std::size_t frame = 0; frame * picture < source.size(); ++frame) {
      const std::size_t base = frame * picture;
      for (std::size_t row = 0; row < height; row += 64) {
        const std::size_t rows = std::min<std::size_t>(64, height - row);
        EXPECT_LT(band_difference(base + row * width, rows * width), 4.0)
            << "frame " << frame << ", luma rows from " << row;
        for (std::size_t plane = 0; plane < 2; ++plane) {
          const std::size_t at = base + width * height + plane * (width * height / 4);
          EXPECT_LT(band_difference(at + row / 2 * (width / 2), rows / 2 * (width / 2)), 4.0)
              << "frame " << frame << ", " << (plane == 0 ? "Cb" : "Cr") << " rows from " << row / 2;
        }
      }
    }
  }
}

// The encoder's pool is sized by the cores free when it opens: on a host whose other work
// leaves one core free, H.264 comes in one slice (one thread); with cores free, in several.
// An encoder opened again keeps its session's pool.
TEST_F(vt_encoder, PoolFollowsTheCoresFreeWhenTheEncoderOpens) {
  if (allowed_cores() < 3) {
    GTEST_SKIP() << "one thread is all this machine gives an encoder";
  }
  constexpr int width = 1280;
  constexpr int height = 720;
  for (const double free : {1.0, 4.0}) {
    SCOPED_TRACE(free);
    macsim::vt::set_free_cores(free);
    auto s = settings(false);
    s.width = width;
    s.height = height;
    s.bitrate = 40000000;
    auto encoder = encoder_t::create(s);
    ASSERT_TRUE(encoder);
    buffers_.push_back(video::test::make_pixel_buffer(
        width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 7));
    encoded_frame_t out;
    ASSERT_EQ(encoder->encode(buffers_.back(), 0, true, out), encoder_t::frame);
    const auto fields = video::test::trace_headers(out.data, ".h264");
    const int last_slice_start = std::atoi(fields.at("first_mb_in_slice").c_str());
    if (free < 2) {
      EXPECT_EQ(last_slice_start, 0);
    } else {
      EXPECT_GT(last_slice_start, width / 16);
    }
  }

  // A first frame at another rate than the session was prepared for opens the encoder again
  // inside its encode, with the pool the session was prepared with: no new reading of the
  // load, which takes a fifth of a second, within the second a frame may take.
  macsim::vt::reset();
  macsim::vt::set_free_cores(4.0);
  auto s = settings(false);
  s.width = width;
  s.height = height;
  s.bitrate = 40000000;
  auto encoder = encoder_t::create(s);
  ASSERT_TRUE(encoder);
  macsim::vt::set_free_cores(1.0);
  buffers_.push_back(video::test::make_pixel_buffer(
      width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 7));
  encoded_frame_t out;
  ASSERT_EQ(encoder->encode(buffers_.back(), 0, true, out), encoder_t::frame);
  EXPECT_EQ(macsim::vt::encoder_opens(), 2);
  const auto fields = video::test::trace_headers(out.data, ".h264");
  EXPECT_GT(std::atoi(fields.at("first_mb_in_slice").c_str()), width / 16);
}

// Hand-made samples: what the conversion does with each part of a sample buffer.
TEST(vt_annexb, ConvertsLengthPrefixedSamples) {
  const std::uint8_t sps[] = {0x67, 0x42, 0x00, 0x1E};
  const std::uint8_t pps[] = {0x68, 0xCE, 0x38, 0x80};
  const std::uint8_t* sets[] = {sps, pps};
  const std::size_t sizes[] = {sizeof(sps), sizeof(pps)};
  CMFormatDescriptionRef format = nullptr;
  ASSERT_EQ(
      CMVideoFormatDescriptionCreateFromH264ParameterSets(nullptr, 2, sets, sizes, 2, &format), 0);

  auto sample_of = [&](std::vector<std::uint8_t> payload, bool not_sync) {
    CMBlockBufferRef block = nullptr;
    CMBlockBufferCreateWithMemoryBlock(nullptr, payload.data(), payload.size(), nullptr, nullptr, 0,
                                       payload.size(), 0, &block);
    CMSampleBufferRef sample = nullptr;
    CMSampleBufferCreateReady(nullptr, block, format, 1, 0, nullptr, 0, nullptr, &sample);
    CFRelease(block);
    if (not_sync) {
      auto dict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(
          CFArrayGetValueAtIndex(CMSampleBufferGetSampleAttachmentsArray(sample, true), 0)));
      CFDictionarySetValue(dict, kCMSampleAttachmentKey_NotSync, kCFBooleanTrue);
    }
    return sample;
  };

  std::vector<std::uint8_t> out;
  bool key = false;
  // Two-byte lengths: a 3-byte unit and a 1-byte unit.
  auto key_sample = sample_of({0, 3, 0x65, 0x88, 0x80, 0, 1, 0x06}, false);
  ASSERT_TRUE(platf::vt::to_annexb(key_sample, false, out, key));
  EXPECT_TRUE(key);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0,    0,    0,    1,    0x67, 0x42, 0x00, 0x1E, 0, 0,
                                            0,    1,    0x68, 0xCE, 0x38, 0x80, 0,    0,    0, 1,
                                            0x65, 0x88, 0x80, 0,    0,    0,    1,    0x06}));

  auto delta = sample_of({0, 2, 0x41, 0x9A}, true);
  ASSERT_TRUE(platf::vt::to_annexb(delta, false, out, key));
  EXPECT_FALSE(key);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x41, 0x9A}));

  auto overrun = sample_of({0, 3, 0x41, 0x9A}, true);
  EXPECT_FALSE(platf::vt::to_annexb(overrun, false, out, key));
  auto cut_field = sample_of({0, 1, 0x41, 0}, true);
  EXPECT_FALSE(platf::vt::to_annexb(cut_field, false, out, key));
  // An H.264 description read as HEVC has no parameter sets to give.
  EXPECT_FALSE(platf::vt::to_annexb(delta, true, out, key));

  CMSampleBufferRef bare = nullptr;
  CMSampleBufferCreateReady(nullptr, nullptr, format, 1, 0, nullptr, 0, nullptr, &bare);
  EXPECT_FALSE(platf::vt::to_annexb(bare, false, out, key));

  for (auto* s : {key_sample, delta, overrun, cut_field, bare}) {
    CFRelease(s);
  }
  CFRelease(format);
}

} // namespace
