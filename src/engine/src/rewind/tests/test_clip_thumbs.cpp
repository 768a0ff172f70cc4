// Posters and sprites from real libx264 key frames of flat grey pictures, read back with djpeg,
// the packets the thumbnails hand to FFmpeg's decoder, seen by standing in front of
// avcodec_send_packet, and what FFmpeg frees, seen in front of av_free and av_freep.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mp4_media.h"
#include "rewind/clip_thumbs.h"
#include "rewind/rewind_mp4_h264.h"

namespace {

using rewind_test::bytes_t;

// The packets sent to any decoder since the last clear (end-of-stream packets left out),
// each with the 64 bytes that follow it.
struct sent_packet_t {
  bytes_t bytes;
  bytes_t padding;
};
std::vector<sent_packet_t> sent;

using send_fn_t = int (*)(AVCodecContext*, const AVPacket*);

send_fn_t next_send() {
  static const auto next = reinterpret_cast<send_fn_t>(dlsym(RTLD_NEXT, "avcodec_send_packet"));
  return next;
}

} // namespace

extern "C" int avcodec_send_packet(AVCodecContext* context, const AVPacket* packet) {
  if (packet != nullptr && packet->data != nullptr) {
    sent.push_back({bytes_t(packet->data, packet->data + packet->size),
                    bytes_t(packet->data + packet->size, packet->data + packet->size + 64)});
  }
  return next_send()(context, packet);
}

namespace {

// Byte runs looked for in every block FFmpeg frees, and how many freed blocks still held one.
std::vector<bytes_t> watched;
int freed_holding = 0;

void look_at_freed(void* block) {
  if (block == nullptr || watched.empty()) {
    return;
  }
  const auto* begin = static_cast<const std::uint8_t*>(block);
  const auto* end = begin + malloc_usable_size(block);
  for (const auto& run : watched) {
    if (std::search(begin, end, run.begin(), run.end()) != end) {
      ++freed_holding;
    }
  }
}

} // namespace

extern "C" void av_free(void* block) {
  static const auto next = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_NEXT, "av_free"));
  look_at_freed(block);
  next(block);
}

extern "C" void av_freep(void* slot) {
  static const auto next = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_NEXT, "av_freep"));
  look_at_freed(*static_cast<void**>(slot));
  next(slot);
}

namespace {

// One IDR access unit of the first picture of an FFmpeg source, with its delimiter, SPS and PPS
// in front.
bytes_t first_keyframe(const std::string& source, const std::string& name) {
  const auto path = rewind_test::temp_dir() + "/" + name + ".h264";
  const auto command = "ffmpeg -nostdin -v error -y -f lavfi -i " + source +
                       " -frames:v 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                       "-x264-params aud=1:repeat-headers=1 -f h264 " +
                       path;
  EXPECT_EQ(rewind_test::run(command), 0) << command;
  return rewind_test::read_file(path);
}

// A flat grey picture (the same value in R, G and B, so its luma in full range is that value).
const bytes_t& grey_keyframe(const std::string& size, int grey) {
  static std::map<std::pair<std::string, int>, bytes_t> made;
  auto& unit = made[{size, grey}];
  if (unit.empty()) {
    char colour[16];
    std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", grey, grey, grey);
    unit = first_keyframe("color=c=" + std::string(colour) + ":size=" + size + ":rate=1", "grey");
  }
  return unit;
}

// Moving noise, whose JPEGs are unlike any other bytes.
const bytes_t& noisy_keyframe() {
  static const bytes_t unit =
      first_keyframe("testsrc2=size=640x360:rate=1,noise=alls=60:allf=t", "noise");
  return unit;
}

// The access unit without its parameter sets, and those apart.
struct split_keyframe_t {
  bytes_t slices;
  rewind_mp4::parameter_sets_t sets;
};

split_keyframe_t without_parameter_sets(const bytes_t& unit) {
  split_keyframe_t split{{}, rewind_mp4::parameter_sets(unit)};
  for (const auto nal : rewind_mp4::split_annexb(unit)) {
    const int type = nal[0] & 0x1F;
    if (type != 7 && type != 8) {
      split.slices.insert(split.slices.end(), {0, 0, 0, 1});
      split.slices.insert(split.slices.end(), nal.begin(), nal.end());
    }
  }
  return split;
}

// A JPEG decoded by djpeg into grey levels.
struct grey_picture_t {
  int width = 0;
  int height = 0;
  bytes_t pixels;

  int at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // The mean over a column's rows [top, top + rows).
  double column_mean(int x, int top, int rows) const {
    double sum = 0;
    for (int y = top; y < top + rows; ++y) {
      sum += at(x, y);
    }
    return sum / rows;
  }
  double mean(int left, int top, int w, int h) const {
    double sum = 0;
    for (int y = top; y < top + h; ++y) {
      for (int x = left; x < left + w; ++x) {
        sum += at(x, y);
      }
    }
    return sum / (w * h);
  }
};

grey_picture_t read_with_djpeg(const bytes_t& jpeg) {
  const auto folder = rewind_test::temp_dir();
  rewind_test::write_file(folder + "/in.jpg", jpeg);
  std::string out;
  EXPECT_EQ(rewind_test::run("djpeg -grayscale -pnm " + folder + "/in.jpg", &out), 0);
  grey_picture_t picture;
  std::istringstream header(out);
  std::string magic;
  int maximum = 0;
  header >> magic >> picture.width >> picture.height >> maximum;
  EXPECT_EQ(magic, "P5");
  EXPECT_EQ(maximum, 255);
  const auto offset = static_cast<std::size_t>(header.tellg()) + 1;
  picture.pixels.assign(out.begin() + static_cast<std::ptrdiff_t>(offset), out.end());
  EXPECT_EQ(picture.pixels.size(), static_cast<std::size_t>(picture.width) * picture.height);
  return picture;
}

std::span<const std::uint8_t> view(const bytes_t& bytes) {
  return bytes;
}

constexpr int bright = 208;

TEST(clip_thumbs, PosterFitsIntoTheBoxAtTheSourcesAspect) {
  struct case_t {
    std::string source;
    int width, height;
  };
  for (const auto& c : {case_t{"1920x1080", 1280, 720}, case_t{"640x360", 640, 360},
                        case_t{"1080x1920", 404, 720}, case_t{"1440x1080", 960, 720}}) {
    SCOPED_TRACE(c.source);
    const auto poster = clip_thumbs::poster({}, {}, grey_keyframe(c.source, bright));
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->width, c.width);
    EXPECT_EQ(poster->height, c.height);
    EXPECT_EQ(poster->count, 0);
    const auto picture = read_with_djpeg(poster->bytes);
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    // The recorded picture's limited range comes out in the JPEG's full range.
    EXPECT_NEAR(picture.mean(0, 0, picture.width, picture.height), bright, 4);
  }
}

TEST(clip_thumbs, ParameterSetsArePrependedOnlyToAKeyFrameWithoutItsOwn) {
  const auto& whole = grey_keyframe("640x360", bright);
  const auto split = without_parameter_sets(whole);
  ASSERT_FALSE(split.sets.sps.empty());
  ASSERT_FALSE(split.sets.pps.empty());

  // Carrying its own SPS, the key frame goes to the decoder as it is.
  sent.clear();
  ASSERT_TRUE(clip_thumbs::poster(split.sets.sps, split.sets.pps, whole));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, whole);
  EXPECT_EQ(sent[0].padding, bytes_t(64, 0));

  sent.clear();
  const auto poster = clip_thumbs::poster(split.sets.sps, split.sets.pps, split.slices);
  ASSERT_TRUE(poster);
  EXPECT_EQ(poster->width, 640);
  ASSERT_EQ(sent.size(), 1u);
  bytes_t expected{0, 0, 0, 1};
  expected.insert(expected.end(), split.sets.sps.begin(), split.sets.sps.end());
  expected.insert(expected.end(), {0, 0, 0, 1});
  expected.insert(expected.end(), split.sets.pps.begin(), split.sets.pps.end());
  expected.insert(expected.end(), split.slices.begin(), split.slices.end());
  EXPECT_EQ(sent[0].bytes, expected);

  // Without parameter sets anywhere the picture cannot be decoded.
  EXPECT_FALSE(clip_thumbs::poster({}, {}, split.slices));
}

TEST(clip_thumbs, SpriteTilesAreFittedAndCentredInTheirCells) {
  struct case_t {
    std::string source;
    int left, width;  // the drawn columns of the 160 x 90 cell
  };
  for (const auto& c : {case_t{"1920x1080", 0, 160}, case_t{"1440x1080", 20, 120},
                        case_t{"1080x1920", 54, 50}}) {
    SCOPED_TRACE(c.source);
    const clip_thumbs::keyframe_t keyframes[] = {{0, grey_keyframe(c.source, bright)}};
    const auto sprite = clip_thumbs::sprite({}, {}, keyframes, 0, 1'500'000);
    ASSERT_TRUE(sprite);
    EXPECT_EQ(sprite->width, 480);
    EXPECT_EQ(sprite->height, 90);
    EXPECT_EQ(sprite->count, 3);
    const auto picture = read_with_djpeg(sprite->bytes);
    ASSERT_EQ(picture.width, 480);
    ASSERT_EQ(picture.height, 90);
    for (int cell = 0; cell < 3; ++cell) {
      const int origin = cell * 160;
      // A few pixels in from each edge, clear of the JPEG's ringing at the border.
      EXPECT_NEAR(picture.column_mean(origin + c.left + 4, 0, 90), bright, 6) << cell;
      EXPECT_NEAR(picture.column_mean(origin + c.left + c.width - 5, 0, 90), bright, 6) << cell;
      if (c.left > 0) {
        EXPECT_LT(picture.column_mean(origin + c.left - 8, 0, 90), 10) << cell;
        EXPECT_LT(picture.column_mean(origin + c.left + c.width + 7, 0, 90), 10) << cell;
      }
    }
  }
}

TEST(clip_thumbs, EachTileShowsTheLastKeyFrameAtOrBeforeItsTimeDecodedOnce) {
  const bytes_t garbage(300, 0x5A);
  struct key_t {
    std::uint64_t time_us;
    int grey;  // 0: undecodable bytes
  };
  struct case_t {
    std::string name;
    std::vector<key_t> keys;
    std::uint64_t start_us, end_us;
    std::vector<int> tiles;  // the expected grey of each tile, 0 for black
    std::size_t decodes;
  };
  const std::vector<case_t> cases = {
      // Tiles before the first key frame take the first; after the last, the last.
      {"before and after",
       {{1'000'000, 60}, {2'000'000, 120}, {3'500'000, 180}},
       0,
       5'000'000,
       {60, 60, 60, 60, 120, 120, 120, 180, 180, 180},
       3},
      // A key frame that no tile reaches is never decoded.
      {"skipped",
       {{0, 60}, {600'000, 120}, {700'000, 180}, {2'000'000, 240}},
       0,
       2'500'000,
       {60, 60, 180, 180, 240},
       3},
      // A key frame that fails leaves its tiles black and is not tried again.
      {"undecodable",
       {{0, 60}, {1'000'000, 0}, {2'000'000, 180}},
       0,
       3'000'000,
       {60, 60, 0, 0, 180, 180},
       3},
      // The span's start counts, not the clock's zero.
      {"offset start",
       {{10'000'000, 60}, {11'000'000, 120}},
       10'750'000,
       11'750'001,
       {60, 120, 120},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<clip_thumbs::keyframe_t> keyframes;
    for (const auto& key : c.keys) {
      keyframes.push_back(
          {key.time_us, key.grey == 0 ? view(garbage) : view(grey_keyframe("320x180", key.grey))});
    }
    sent.clear();
    const auto sprite = clip_thumbs::sprite({}, {}, keyframes, c.start_us, c.end_us);
    ASSERT_TRUE(sprite);
    EXPECT_EQ(sent.size(), c.decodes);
    ASSERT_EQ(sprite->count, static_cast<int>(c.tiles.size()));
    const auto picture = read_with_djpeg(sprite->bytes);
    for (std::size_t i = 0; i < c.tiles.size(); ++i) {
      const int left = static_cast<int>(i % 10) * 160;
      const int top = static_cast<int>(i / 10) * 90;
      EXPECT_NEAR(picture.mean(left + 8, top + 8, 144, 74), c.tiles[i], 6) << "tile " << i;
    }
  }
}

TEST(clip_thumbs, LongSpanMakesRowsOfTenWithTheLastRowPartlyBlack) {
  const clip_thumbs::keyframe_t keyframes[] = {{0, grey_keyframe("320x180", bright)}};
  sent.clear();
  const auto sprite = clip_thumbs::sprite({}, {}, keyframes, 0, 12'345'678);
  ASSERT_TRUE(sprite);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(sprite->count, 25);
  EXPECT_EQ(sprite->width, 1600);
  EXPECT_EQ(sprite->height, 270);
  const auto picture = read_with_djpeg(sprite->bytes);
  ASSERT_EQ(picture.width, 1600);
  ASSERT_EQ(picture.height, 270);
  for (int cell = 20; cell < 30; ++cell) {
    const double expected = cell < 25 ? bright : 0;
    EXPECT_NEAR(picture.mean((cell % 10) * 160 + 8, 180 + 8, 144, 74), expected, 6) << cell;
  }
}

// A poster's and a sprite's file is the caller's alone: the same pictures made again leave none
// of their bytes in any block FFmpeg frees (its MJPEG encoder kept each file in a buffer of its
// context, freed unwiped).
TEST(clip_thumbs, NoBlockFFmpegFreesHoldsAPicturesFile) {
  const auto& unit = noisy_keyframe();
  const clip_thumbs::keyframe_t frames[] = {{0, unit}, {1'000'000, unit}};
  const auto make = [&] {
    return std::pair{clip_thumbs::poster({}, {}, unit),
                     clip_thumbs::sprite({}, {}, frames, 0, 2'000'000)};
  };
  const auto [poster, sheet] = make();
  ASSERT_TRUE(poster && sheet);
  // Runs from the middle of each file's coded picture.
  for (const auto* file : {&poster->bytes, &sheet->bytes}) {
    ASSERT_GT(file->size(), 1000u);
    const auto middle = file->begin() + static_cast<std::ptrdiff_t>(file->size() / 2);
    watched.emplace_back(middle, middle + 48);
  }
  freed_holding = 0;
  const auto [again, sheet_again] = make();
  watched.clear();
  ASSERT_TRUE(again && sheet_again);
  EXPECT_EQ(again->bytes, poster->bytes);
  EXPECT_EQ(sheet_again->bytes, sheet->bytes);
  EXPECT_EQ(freed_holding, 0);
}

TEST(clip_thumbs, BadInputGivesNoPicture) {
  const auto& good = grey_keyframe("320x180", bright);
  const bytes_t garbage(300, 0x5A);
  const bytes_t tiny{0, 0, 1};
  const clip_thumbs::keyframe_t one[] = {{0, good}};
  const clip_thumbs::keyframe_t undecodable[] = {{0, garbage}, {1'000'000, tiny}};

  for (const auto& bytes : {bytes_t{}, tiny, garbage}) {
    EXPECT_FALSE(clip_thumbs::poster({}, {}, bytes)) << bytes.size();
  }
  EXPECT_FALSE(clip_thumbs::sprite({}, {}, {}, 0, 1'000'000));
  EXPECT_FALSE(clip_thumbs::sprite({}, {}, one, 1'000'000, 1'000'000));
  EXPECT_FALSE(clip_thumbs::sprite({}, {}, one, 2'000'000, 1'000'000));
  EXPECT_FALSE(clip_thumbs::sprite({}, {}, undecodable, 0, 2'000'000));
  // A span no picture could hold is refused, not drawn.
  EXPECT_FALSE(clip_thumbs::sprite({}, {}, one, 0, std::numeric_limits<std::uint64_t>::max()));
}

} // namespace
