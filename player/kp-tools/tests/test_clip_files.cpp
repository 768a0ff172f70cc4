// What the clip tools make of names and files: the clips folder, a saved clip's name, the clip
// id as text, and the picture size read from MP4 files that ffmpeg writes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "child_process.h"
#include "kp_tools/session_tools.h"
#include "mp4_files.h"

using namespace kestrove_player::session_tools;

namespace {

std::tm when(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

Size size_of(const std::string& bytes) {
  return mp4_size({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

} // namespace

TEST(ClipNames, FileNameCarriesTheSanitisedHostAndTheLocalTime) {
  struct Case {
    std::string host, part;
  };
  const Case cases[] = {
      {"the host", "the host"},
      {"a/b: c?", "a_b_ c_"},
      {"\"*/:<>?\\|", "_________"},
      {"  Den \t", "Den _"},                     // a tab is a control character, not trimmed
      {"\u00A0Living room\u3000", "Living room"}, // wide and no-break spaces are trimmed
      {"caf\u00E9\u0085\u009F\u007F!", "caf\u00E9___!"},
      {"\u00A0", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_name(c.host, when(2026, 12, 15, 9, 5, 7)),
              "Kestrove clip \u2013 " + c.part + " \u2013 2026-12-15 09.05.07.mp4")
        << c.host;
  EXPECT_EQ(file_name("h", when(987, 1, 2, 23, 59, 0)), "Kestrove clip \u2013 h \u2013 0987-01-02 23.59.00.mp4");
}

TEST(ClipNames, ClipIdIsLowerCaseHex) {
  std::array<std::uint8_t, 16> id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 17 + 0x0A);
  EXPECT_EQ(clip_hex(id), "0a1b2c3d4e5f708192a3b4c5d6e7f809");
  EXPECT_EQ(clip_hex({}), std::string(32, '0'));
}

TEST(ClipNames, ClipsFolderIsKestroveInTheDesktopsVideosFolder) {
  test::temp_dir_t dir;
  ::setenv("HOME", (dir.path() / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  EXPECT_EQ(clips_dir().folder, dir.path() / "home" / "Videos" / "Kestrove");
  EXPECT_EQ(clips_dir().place, "Videos \u203A Kestrove");
  // A videos folder the desktop names elsewhere is followed at once.
  test::write_text(dir.path() / "config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
  EXPECT_EQ(clips_dir().folder, dir.path() / "home" / "Films" / "Kestrove");
  EXPECT_EQ(clips_dir().place, "Videos \u203A Kestrove");
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Mp4Size, ReadsTheFirstTrackWithAPictureFromFfmpegFiles) {
  test::temp_dir_t dir;
  const std::string plain = mp4_files::make(dir.path(), {});
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(size_of(plain), (Size{{1920, 1080}})) << "audio first, movie box last";
  const std::string front = mp4_files::make(dir.path(), {1280, 720, true, true});
  ASSERT_FALSE(front.empty());
  EXPECT_EQ(size_of(front), (Size{{1280, 720}})) << "movie box first";
  const std::string video = mp4_files::make(dir.path(), {640, 360, false, false});
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(size_of(video), (Size{{640, 360}})) << "no audio";

  // A version 1 header holds its size 12 bytes further on; ffprobe agrees with the rewrite.
  const std::string v1 = mp4_files::with_v1_video_header(plain);
  ASSERT_EQ(v1.size(), plain.size() + 12);
  EXPECT_EQ(mp4_files::probe_size(dir.path(), v1), "1920x1080");
  EXPECT_EQ(size_of(v1), (Size{{1920, 1080}}));

  // No movie box, or one cut short, gives no size; with the movie box first the media may be
  // cut anywhere after it.
  EXPECT_EQ(size_of(mp4_files::without_movie(plain)), std::nullopt);
  for (const std::size_t cut : {std::size_t{1}, std::size_t{8}, plain.size() / 4})
    EXPECT_EQ(size_of(plain.substr(0, plain.size() - cut)), std::nullopt) << cut;
  EXPECT_EQ(size_of(front.substr(0, front.size() - 16)), (Size{{1280, 720}}));
  EXPECT_EQ(size_of(""), std::nullopt);
  EXPECT_EQ(size_of(plain.substr(0, 7)), std::nullopt);
}

TEST(Mp4Size, BoxHeadersAreCheckedBeforeUse) {
  const auto box = [](const std::string& type, const std::string& payload) {
    const std::uint32_t size = static_cast<std::uint32_t>(8 + payload.size());
    std::string b{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    return b + type + payload;
  };
  const auto tkhd = [&](std::uint8_t version, std::uint32_t w, std::uint32_t h, std::size_t cut = 0) {
    std::string p(version == 1 ? 96 : 84, '\0');
    p[0] = char(version);
    const std::size_t at = version == 1 ? 88 : 76;
    for (int i = 0; i < 4; ++i) {
      p[at + std::size_t(i)] = char((w << 16) >> (24 - 8 * i));
      p[at + 4 + std::size_t(i)] = char((h << 16) >> (24 - 8 * i));
    }
    return box("tkhd", p.substr(0, p.size() - cut));
  };
  const auto movie = [&](const std::string& tracks) { return box("ftyp", "isom") + box("moov", tracks); };
  const std::string video = box("trak", tkhd(0, 800, 600));
  struct Case {
    const char* what;
    std::string bytes;
    Size size;
  };
  const Case cases[] = {
      {"one video track", movie(video), Size{{800, 600}}},
      {"audio track first", movie(box("trak", tkhd(0, 0, 0)) + video), Size{{800, 600}}},
      {"a width without a height", movie(box("trak", tkhd(0, 640, 0)) + video), Size{{800, 600}}},
      {"version 1", movie(box("trak", tkhd(1, 1920, 1080))), Size{{1920, 1080}}},
      {"other boxes around", movie(box("mvhd", std::string(100, 'x')) + box("trak", box("edts", "") + tkhd(0, 8, 6))),
       Size{{8, 6}}},
      {"a 64-bit box size", box("ftyp", "isom") + std::string("\0\0\0\1moov", 8) +
                                std::string("\0\0\0\0\0\0\0", 7) + char(16 + video.size()) + video,
       Size{{800, 600}}},
      {"size 0 runs to the end", box("ftyp", "isom") + std::string("\0\0\0\0moov", 8) + video, Size{{800, 600}}},
      {"version 0 header one byte short", movie(box("trak", tkhd(0, 800, 600, 1))), std::nullopt},
      {"version 1 header one byte short", movie(box("trak", tkhd(1, 800, 600, 1))), std::nullopt},
      {"a box shorter than its header", std::string("\0\0\0\7moov", 8) + video, std::nullopt},
      {"a 64-bit size below its header", std::string("\0\0\0\1moov\0\0\0\0\0\0\0\x0f", 16) + video, std::nullopt},
      {"a box past the end", movie(video).substr(0, movie(video).size() - 1), std::nullopt},
      {"a huge 64-bit size", std::string("\0\0\0\1moov\xff\xff\xff\xff\xff\xff\xff\xff", 16) + video, std::nullopt},
      {"a broken box before the movie", std::string("\0\0\0\3free", 8) + movie(video), std::nullopt},
      {"only the second movie box counts not", movie(box("trak", tkhd(0, 0, 0))) + box("moov", video), std::nullopt},
      {"a track header outside a track", movie(tkhd(0, 800, 600)), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(size_of(c.bytes), c.size) << c.what;
}
