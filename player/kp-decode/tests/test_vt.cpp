// The decoder's state machine: key frames, format and session rules, failure counting,
// with faults scripted on the VideoToolbox stand-in.
#include <gtest/gtest.h>

#include <VideoToolbox/macsim_control.h>

#include "clip_support.h"
#include "kp_decode/annexb.h"
#include "kp_decode/av1.h"
#include "kp_decode/probe.h"
#include "kp_decode/vt.h"

namespace {

namespace annexb = kp_decode::annexb;
namespace av1 = kp_decode::av1;
namespace vt = kp_decode::vt;
using namespace kp_decode::testing;
using kp_types::media::VideoCodec;
using kp_types::media::VideoFormat;
using vt::DecodeErrorKind;
using Fault = macsim::vt::decode_fault_t;
using macsim::vt::decode_e;

constexpr VideoFormat kH264{false, false, VideoCodec::H264};
constexpr VideoFormat kAv1{false, false, VideoCodec::Av1};

// Clips shared by the suite: H.264 in video range, the same with one PPS flag changed,
// and the same in full range.
struct Streams {
  std::vector<Bytes> video_range;
  std::vector<Bytes> other_pps;
  std::vector<Bytes> full_range;
};

Streams* g_streams = nullptr;

std::vector<Bytes> encode(const TempDir& dir, const std::string& options) {
  const auto clip = dir.path("clip.h264");
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=30 -frames:v 4 -c:v libx264 "
      "-bf 0 " +
      options + " -f h264 " + clip.string();
  EXPECT_EQ(run(command), 0) << command;
  return split_units(VideoCodec::H264, read_file(clip));
}

class VtDecoderTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TempDir dir;
    g_streams = new Streams;
    g_streams->video_range =
        encode(dir, "-pix_fmt yuv420p -color_range tv -color_primaries bt709 -color_trc bt709 "
                    "-colorspace bt709 -x264-params aud=1:ref=1");
    g_streams->other_pps =
        encode(dir, "-pix_fmt yuv420p -color_range tv -color_primaries bt709 -color_trc bt709 "
                    "-colorspace bt709 -x264-params aud=1:ref=1:weightp=0");
    g_streams->full_range =
        encode(dir, "-pix_fmt yuvj420p -color_range pc -color_primaries bt709 -color_trc bt709 "
                    "-colorspace bt709 -x264-params aud=1:ref=1");
  }
  static void TearDownTestSuite() {
    delete g_streams;
    g_streams = nullptr;
  }
  void SetUp() override {
    macsim::vt::reset();
    ASSERT_EQ(g_streams->video_range.size(), 4u);
    ASSERT_EQ(g_streams->other_pps.size(), 4u);
    ASSERT_EQ(g_streams->full_range.size(), 4u);
  }
  void TearDown() override { macsim::vt::reset(); }

  static const Bytes& key() { return g_streams->video_range[0]; }
  static const Bytes& delta(std::size_t i) { return g_streams->video_range[i]; }
};

bool is_frame(const vt::DecodeResult& r) {
  auto* f = std::get_if<std::unique_ptr<vt::VtFrame>>(&r);
  return f != nullptr && *f != nullptr;
}
bool is_no_frame(const vt::DecodeResult& r) {
  auto* f = std::get_if<std::unique_ptr<vt::VtFrame>>(&r);
  return f != nullptr && *f == nullptr;
}
vt::DecodeError error_of(const vt::DecodeResult& r) {
  auto* e = std::get_if<vt::DecodeError>(&r);
  return e ? *e : vt::DecodeError{DecodeErrorKind::DecodeFailed, 1};
}

// The units of an Annex B unit without the NAL types given (H.264 type numbers).
Bytes without_types(const Bytes& unit, std::initializer_list<int> types) {
  Bytes out;
  for (const auto nal : annexb::nal_units(unit)) {
    if (std::find(types.begin(), types.end(), nal[0] & 0x1F) != types.end()) {
      continue;
    }
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

TEST_F(VtDecoderTest, WaitsForAKeyFrameWithoutCountingFailures) {
  vt::VtDecoder decoder{kH264, true, true};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(error_of(decoder.decode(make_unit(delta(1), false))).kind,
              DecodeErrorKind::AwaitingKeyFrame);
  }
  EXPECT_EQ(decoder.consecutive_failures(), 0u);
  EXPECT_EQ(decoder.format_description(), nullptr);
  EXPECT_TRUE(is_frame(decoder.decode(make_unit(key(), true))));
  EXPECT_TRUE(decoder.session_is_hardware());
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(is_frame(decoder.decode(make_unit(delta(i), false)))) << i;
  }
}

// Decoded pictures come from a pool, as the platform's decoder fills a few surfaces in turn: a
// picture the player still holds keeps its pixels, and one it let go is filled again.
TEST_F(VtDecoderTest, HeldPicturesKeepTheirPixelsAndReleasedOnesAreFilledAgain) {
  vt::VtDecoder decoder{kH264, true, true};
  auto take = [](vt::DecodeResult result) -> std::unique_ptr<vt::VtFrame> {
    auto* frame = std::get_if<std::unique_ptr<vt::VtFrame>>(&result);
    return frame != nullptr ? std::move(*frame) : nullptr;
  };
  auto luma = [](CVPixelBufferRef image) {
    const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(image, 0));
    return Bytes(base, base + CVPixelBufferGetBytesPerRowOfPlane(image, 0) *
                                  CVPixelBufferGetHeightOfPlane(image, 0));
  };
  auto held = take(decoder.decode(make_unit(key(), true)));
  ASSERT_NE(held, nullptr);
  const Bytes held_pixels = luma(held->image());

  auto second = take(decoder.decode(make_unit(delta(1), false)));
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->image(), held->image());
  EXPECT_NE(luma(second->image()), held_pixels); // the clip moves: a reused buffer would show
  const CVPixelBufferRef let_go = second->image();
  second.reset();

  auto third = take(decoder.decode(make_unit(delta(2), false)));
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->image(), let_go);
  EXPECT_EQ(luma(held->image()), held_pixels);
}

TEST_F(VtDecoderTest, IdenticalParameterSetsKeepTheDescriptionAndSession) {
  vt::VtDecoder decoder{kH264, true, true};
  ASSERT_TRUE(is_frame(decoder.decode(make_unit(key(), true))));
  CMFormatDescriptionRef description = decoder.format_description();
  VTDecompressionSessionRef session = decoder.session_ref();
  ASSERT_TRUE(is_frame(decoder.decode(make_unit(key(), true))));
  EXPECT_EQ(decoder.format_description(), description);
  EXPECT_EQ(decoder.session_ref(), session);
}

TEST_F(VtDecoderTest, ANewPpsAloneIsMergedWithTheStoredSpsAndTheSessionStays) {
  const auto sps_of = [](const Bytes& unit) {
    return annexb::prepare(VideoCodec::H264, unit, false).sets.sps;
  };
  ASSERT_EQ(sps_of(key()), sps_of(g_streams->other_pps[0]));
  vt::VtDecoder decoder{kH264, true, true};
  ASSERT_TRUE(is_frame(decoder.decode(make_unit(key(), true))));
  CMFormatDescriptionRef description = decoder.format_description();
  VTDecompressionSessionRef session = decoder.session_ref();
  const Bytes pps_and_idr = without_types(g_streams->other_pps[0], {7});
  ASSERT_TRUE(is_frame(decoder.decode(make_unit(pps_and_idr, true))));
  EXPECT_NE(decoder.format_description(), description);
  EXPECT_EQ(decoder.session_ref(), session);
  std::size_t count = 0;
  ASSERT_EQ(CMVideoFormatDescriptionGetH264ParameterSetAtIndex(decoder.format_description(), 0,
                                                               nullptr, nullptr, &count, nullptr),
            noErr);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(is_frame(decoder.decode(make_unit(g_streams->other_pps[1], false))));
}

TEST_F(VtDecoderTest, ARangeChangeMakesANewSessionInTheFullRangeFormat) {
  vt::VtDecoder decoder{kH264, true, true};
  auto first = decoder.decode(make_unit(key(), true));
  ASSERT_TRUE(is_frame(first));
  EXPECT_EQ(std::get<0>(first)->pixel_format(), vt::pixel_format_for(false, false, false));
  EXPECT_EQ(decoder.bitstream_color().full_range, std::optional<bool>{false});
  // Keep the old session alive through a reference so that a new one cannot reuse its address.
  VTDecompressionSessionRef session = decoder.session_ref();
  CFRetain(session);
  auto second = decoder.decode(make_unit(g_streams->full_range[0], true));
  ASSERT_TRUE(is_frame(second));
  EXPECT_NE(decoder.session_ref(), session);
  CFRelease(session);
  EXPECT_EQ(std::get<0>(second)->pixel_format(), vt::pixel_format_for(false, false, true));
  EXPECT_TRUE(std::get<0>(second)->info().color.full_range);
}

TEST_F(VtDecoderTest, PlatformOutcomesMapToResultsAndFailureCounts) {
  struct Case {
    Fault fault;
    bool frame_expected;
    bool no_frame_expected;
    DecodeErrorKind kind;
    std::int32_t status;
  };
  const Case cases[] = {
      {{decode_e::drop, 0}, false, true, {}, 0},
      {{decode_e::withhold, 0}, false, true, {}, 0},
      {{decode_e::no_image, 0}, false, false, DecodeErrorKind::DecodeFailed, -12909},
      {{decode_e::fail_callback, -12909}, false, false, DecodeErrorKind::DecodeFailed, -12909},
      {{decode_e::fail_submit, -12902}, false, false, DecodeErrorKind::DecodeFailed, -12902},
      {{decode_e::fail_callback, -12911}, false, false, DecodeErrorKind::SessionLost, -12911},
      {{decode_e::fail_submit, -12903}, false, false, DecodeErrorKind::SessionLost, -12903},
      {{decode_e::fail_callback, -17690}, false, false, DecodeErrorKind::SessionLost, -17690},
  };
  for (const auto& c : cases) {
    vt::VtDecoder decoder{kH264, true, true};
    ASSERT_TRUE(is_frame(decoder.decode(make_unit(key(), true))));
    macsim::vt::script_decodes({{decode_e::fail_callback, -12909}, c.fault});
    EXPECT_EQ(error_of(decoder.decode(make_unit(delta(1), false))).kind,
              DecodeErrorKind::DecodeFailed);
    EXPECT_EQ(decoder.consecutive_failures(), 1u);
    const auto result = decoder.decode(make_unit(delta(2), false));
    if (c.no_frame_expected) {
      EXPECT_TRUE(is_no_frame(result)) << static_cast<int>(c.fault.kind);
      EXPECT_EQ(decoder.consecutive_failures(), 0u);
      continue;
    }
    const auto error = error_of(result);
    EXPECT_EQ(error.kind, c.kind) << c.fault.status;
    EXPECT_EQ(error.status, c.status);
    EXPECT_EQ(decoder.consecutive_failures(), 2u);
    if (c.kind == DecodeErrorKind::SessionLost) {
      EXPECT_FALSE(decoder.has_session());
      EXPECT_EQ(error_of(decoder.decode(make_unit(delta(3), false))).kind,
                DecodeErrorKind::AwaitingKeyFrame);
      EXPECT_TRUE(is_frame(decoder.decode(make_unit(key(), true))));
      EXPECT_TRUE(decoder.has_session());
    }
  }
}

TEST_F(VtDecoderTest, TheTwentiethFailureInARowIsTooManyAndResetStartsAgain) {
  vt::VtDecoder decoder{kH264, true, true};
  ASSERT_TRUE(is_frame(decoder.decode(make_unit(key(), true))));
  for (int i = 1; i <= 20; ++i) {
    macsim::vt::script_decodes({{decode_e::fail_callback, -12909}});
    const auto error = error_of(decoder.decode(make_unit(delta(1), false)));
    EXPECT_EQ(error.kind, i < 20 ? DecodeErrorKind::DecodeFailed : DecodeErrorKind::TooManyFailures)
        << i;
  }
  decoder.reset();
  EXPECT_EQ(decoder.format_description(), nullptr);
  EXPECT_FALSE(decoder.has_session());
  EXPECT_EQ(error_of(decoder.decode(make_unit(delta(1), false))).kind,
            DecodeErrorKind::AwaitingKeyFrame);
  ASSERT_TRUE(is_frame(decoder.decode(make_unit(key(), true))));
  macsim::vt::script_decodes({{decode_e::fail_callback, -12909}});
  EXPECT_EQ(error_of(decoder.decode(make_unit(delta(1), false))).kind,
            DecodeErrorKind::DecodeFailed);
  EXPECT_EQ(decoder.consecutive_failures(), 1u);
}

TEST_F(VtDecoderTest, ParameterSetsWithoutPictureSetUpTheSessionThenFail) {
  vt::VtDecoder decoder{kH264, true, true};
  const Bytes sets_only = without_types(key(), {1, 5});
  const auto error = error_of(decoder.decode(make_unit(sets_only, true)));
  EXPECT_EQ(error.kind, DecodeErrorKind::DecodeFailed);
  EXPECT_EQ(error.status, -12909);
  EXPECT_TRUE(decoder.has_session());
  EXPECT_NE(decoder.format_description(), nullptr);
}

TEST_F(VtDecoderTest, MissingSetsOrGarbageWaitForAKeyFrame) {
  vt::VtDecoder decoder{kH264, true, true};
  const Bytes garbage{0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 1, 0xFF, 0x00};
  EXPECT_EQ(error_of(decoder.decode(make_unit(garbage, true))).kind,
            DecodeErrorKind::AwaitingKeyFrame);
  EXPECT_EQ(error_of(decoder.decode(make_unit(without_types(key(), {8}), true))).kind,
            DecodeErrorKind::AwaitingKeyFrame);
  EXPECT_EQ(error_of(decoder.decode(make_unit({}, true))).kind, DecodeErrorKind::AwaitingKeyFrame);
}

TEST_F(VtDecoderTest, WithoutAHardwareDecoderTheSessionFails) {
  macsim::vt::set_hardware_decoder(kCMVideoCodecType_H264, false);
  vt::VtDecoder hardware_only{kH264, true, true};
  const auto error = error_of(hardware_only.decode(make_unit(key(), true)));
  EXPECT_EQ(error.kind, DecodeErrorKind::SessionFailed);
  EXPECT_EQ(error.status, kVTCouldNotFindVideoDecoderErr);
  vt::VtDecoder any{kH264, false, true};
  EXPECT_TRUE(is_frame(any.decode(make_unit(key(), true))));
  EXPECT_FALSE(any.session_is_hardware());
}

TEST_F(VtDecoderTest, Av1NeedsASequenceHeaderAndKeepsAnUnchangedOne) {
  const auto sample = kp_decode::probe::sample_for(kAv1);
  const Bytes unit(sample.begin(), sample.end());
  // The same unit without its sequence header OBU (type 1).
  Bytes headless;
  for (std::size_t pos = 0; pos < unit.size();) {
    auto obu = std::get<av1::Obu>(av1::parse_obu(std::span{unit}.subspan(pos)));
    if (obu.obu_type != 1) {
      headless.insert(headless.end(), obu.whole.begin(), obu.whole.end());
    }
    pos += obu.consumed;
  }
  ASSERT_LT(headless.size(), unit.size());
  vt::VtDecoder decoder{kAv1, true, true};
  EXPECT_EQ(error_of(decoder.decode(make_unit(headless, true))).kind,
            DecodeErrorKind::AwaitingKeyFrame);
  auto first = decoder.decode(make_unit(unit, true));
  ASSERT_TRUE(is_frame(first));
  EXPECT_EQ(std::get<0>(first)->info().width, 1280u);
  CMFormatDescriptionRef description = decoder.format_description();
  CFTypeRef atoms = CMFormatDescriptionGetExtension(
      description, kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms);
  ASSERT_NE(atoms, nullptr);
  EXPECT_NE(CFDictionaryGetValue(static_cast<CFDictionaryRef>(atoms), CFSTR("av1C")), nullptr);
  ASSERT_TRUE(is_frame(decoder.decode(make_unit(unit, true))));
  EXPECT_EQ(decoder.format_description(), description);

  Bytes malformed = headless;
  malformed.push_back(0x80);
  const auto error = error_of(decoder.decode(make_unit(malformed, false)));
  EXPECT_EQ(error.kind, DecodeErrorKind::DecodeFailed);
  EXPECT_EQ(error.status, -12909);
}

TEST(PixelFormats, TheEightFourCcsAndNoOthers) {
  const std::uint32_t known[] = {0x34323076, 0x34323066, 0x78343230, 0x78663230,
                                 0x34343476, 0x34343466, 0x78343434, 0x78663434};
  for (int i = 0; i < 8; ++i) {
    const auto layout = vt::describe_pixel_format(known[i]);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->yuv444, i >= 4);
    EXPECT_EQ(layout->ten_bit, (i / 2) % 2 == 1);
    EXPECT_EQ(vt::pixel_format_for(layout->yuv444, layout->ten_bit, i % 2 == 1), known[i]);
  }
  EXPECT_FALSE(vt::describe_pixel_format(0x42475241).has_value()); // BGRA
  EXPECT_FALSE(vt::describe_pixel_format(0).has_value());
}

} // namespace

namespace {

// What the platform refuses comes back as a status, never a crash or a huge allocation.
TEST(DecoderStandIn, UnknownOutputFormatsAndAbsurdSizesAreRefused) {
  const Bytes record{0x81, 0x00, 0x0C, 0x00};
  CFDataRef data = CFDataCreate(nullptr, record.data(), static_cast<CFIndex>(record.size()));
  const void* atom_keys[] = {CFSTR("av1C")};
  const void* atom_values[] = {data};
  CFDictionaryRef atoms =
      CFDictionaryCreate(nullptr, atom_keys, atom_values, 1, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  const void* keys[] = {kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms};
  const void* values[] = {atoms};
  CFDictionaryRef extensions = CFDictionaryCreate(
      nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CMFormatDescriptionRef description = nullptr;
  ASSERT_EQ(CMVideoFormatDescriptionCreate(nullptr, kCMVideoCodecType_AV1, 1 << 30, 1 << 30,
                                           extensions, &description),
            noErr);
  EXPECT_NE(CMVideoFormatDescriptionCreate(nullptr, kCMVideoCodecType_AV1, 0, 720, extensions,
                                           &description),
            noErr);

  for (const std::int32_t fourcc : {0x42475241, 0x79757673, 0}) { // BGRA, 'yuvs', none
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &fourcc);
    const void* attr_keys[] = {kCVPixelBufferPixelFormatTypeKey};
    const void* attr_values[] = {number};
    CFDictionaryRef attributes =
        CFDictionaryCreate(nullptr, attr_keys, attr_values, 1, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    VTDecompressionSessionRef session = nullptr;
    EXPECT_EQ(
        VTDecompressionSessionCreate(nullptr, description, nullptr, attributes, nullptr, &session),
        kVTPixelTransferNotSupportedErr);
    EXPECT_EQ(session, nullptr);
    CFRelease(attributes);
    CFRelease(number);
  }

  CVPixelBufferRef buffer = nullptr;
  EXPECT_EQ(CVPixelBufferCreate(nullptr, 1u << 20, 1u << 20,
                                kCVPixelFormatType_444YpCbCr10BiPlanarFullRange, nullptr, &buffer),
            kCVReturnInvalidSize);
  EXPECT_EQ(CVPixelBufferCreate(nullptr, 64, 64, 0x79757673, nullptr, &buffer),
            kCVReturnInvalidPixelFormat);
  EXPECT_EQ(buffer, nullptr);
  CFRelease(description);
  CFRelease(extensions);
  CFRelease(atoms);
  CFRelease(data);
}

// A key frame whose picture data is damaged is a decode failure or a concealed picture,
// and the stream goes on at the next key frame.
TEST(DecoderStandIn, DamagedPicturesFailOrConcealAndTheNextKeyFrameDecodes) {
  const auto sample = kp_decode::probe::sample_for({false, false, VideoCodec::Hevc});
  Bytes unit(sample.begin(), sample.end());
  Bytes damaged = unit;
  for (std::size_t i = damaged.size() / 2; i < damaged.size(); i += 7) {
    damaged[i] = static_cast<std::uint8_t>(damaged[i] ^ 0x5A);
  }
  Bytes truncated(unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(unit.size() / 3));
  vt::VtDecoder decoder{{false, false, VideoCodec::Hevc}, true, true};
  for (const Bytes* bad : {&damaged, &truncated}) {
    const auto result = decoder.decode(make_unit(*bad, true));
    if (auto* error = std::get_if<vt::DecodeError>(&result)) {
      EXPECT_TRUE(error->kind == DecodeErrorKind::DecodeFailed ||
                  error->kind == DecodeErrorKind::AwaitingKeyFrame)
          << static_cast<int>(error->kind);
    }
  }
  EXPECT_TRUE(is_frame(decoder.decode(make_unit(unit, true))));
}

} // namespace

namespace {

// The colour the SPS's VUI signals reaches the frame through the format description.
TEST(BitstreamColour, HevcAndH264VuiOverrideTheStreamsColour) {
  struct Case {
    VideoFormat format;
    const char* encode;
    kp_types::color::VideoColor expected;
  };
  using kp_types::color::ColorSpace;
  using kp_types::color::TransferCurve;
  const Case cases[] = {
      {{false, true, VideoCodec::Hevc},
       "-pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc "
       "-c:v libx265 -x265-params log-level=error:bframes=0:hdr10=1 -f hevc",
       {false, ColorSpace::Bt2020, TransferCurve::Pq, ColorSpace::Bt2020}},
      {{false, false, VideoCodec::Hevc},
       "-pix_fmt yuvj420p -color_range pc -color_primaries smpte170m -color_trc arib-std-b67 "
       "-colorspace smpte170m -c:v libx265 -x265-params log-level=error:bframes=0 -f hevc",
       {true, ColorSpace::Bt601, TransferCurve::Hlg, ColorSpace::Bt601}},
      {{false, false, VideoCodec::H264},
       "-pix_fmt yuv420p -color_primaries bt2020 -color_trc bt2020-10 -colorspace bt2020nc "
       "-c:v libx264 -bf 0 -x264-params ref=1 -f h264",
       {false, ColorSpace::Bt2020, TransferCurve::Sdr, ColorSpace::Bt2020}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto clip = dir.path("clip");
    ASSERT_EQ(run(std::string{"ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=30 "
                              "-frames:v 1 "} +
                  c.encode + " " + clip.string()),
              0)
        << c.encode;
    const auto units = split_units(c.format.codec, read_file(clip));
    ASSERT_EQ(units.size(), 1u);
    vt::VtDecoder decoder{c.format, true, true};
    auto result = decoder.decode(make_unit(units[0], true)); // stream colour: BT.709 video range
    ASSERT_TRUE(is_frame(result)) << c.encode;
    EXPECT_EQ(std::get<0>(result)->info().color, c.expected) << c.encode;
    EXPECT_EQ(std::get<0>(result)->pixel_format(),
              vt::pixel_format_for(false, c.format.ten_bit, c.expected.full_range));
  }
}

} // namespace
