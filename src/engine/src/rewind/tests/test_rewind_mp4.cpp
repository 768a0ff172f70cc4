#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mp4_boxes_read.h"
#include "mp4_media.h"
#include "rewind/rewind_mp4.h"
#include "rewind/rewind_mp4_timing.h"

namespace {

using rewind_test::be32;
using rewind_test::be64;
using rewind_test::bytes_t;
using rewind_test::find_box;

// One short real stream for the cases that need a readable SPS; made once.
const rewind_test::h264_stream_t& main_stream() {
  static const auto stream =
      rewind_test::make_h264("320x240", 4, 30, "-preset veryfast -profile:v main -g 2");
  return stream;
}

bytes_t box_bytes(const bytes_t& file, const rewind_test::box_t& box) {
  return bytes_t(file.begin() + static_cast<std::ptrdiff_t>(box.start),
                 file.begin() + static_cast<std::ptrdiff_t>(box.end));
}

TEST(RewindMp4, AvccCarriesChromaFieldsOnlyForHighProfiles) {
  struct avcc_case_t {
    const char* args;
    std::uint8_t profile;
    bool trailing;
  };
  const std::vector<avcc_case_t> cases = {
      {"-preset veryfast -profile:v high -pix_fmt yuv420p", 100, true},
      {"-preset veryfast -profile:v main -pix_fmt yuv420p", 77, false},
  };
  for (const auto& c : cases) {
    const auto stream = rewind_test::make_h264("320x240", 1, 30, c.args);
    const auto info = rewind_test::stream_info(stream, nullptr);
    const auto init = rewind_mp4::init_segment(info);
    ASSERT_FALSE(init.empty()) << c.args;
    const auto avcc = find_box(init, "moov/trak/mdia/minf/stbl/stsd/avc1/avcC");
    ASSERT_TRUE(avcc.has_value()) << c.args;
    const auto bytes = box_bytes(init, *avcc);
    EXPECT_EQ(bytes[9], c.profile) << c.args;
    const std::size_t plain = 8 + 6 + 2 + info.sps.size() + 1 + 2 + info.pps.size();
    ASSERT_EQ(bytes.size(), plain + (c.trailing ? 4 : 0)) << c.args;
    if (c.trailing) {
      EXPECT_EQ(bytes_t(bytes.end() - 4, bytes.end()), (bytes_t{0xFD, 0xF8, 0xF8, 0x00}));
    } else {
      EXPECT_EQ(bytes_t(bytes.end() - static_cast<std::ptrdiff_t>(info.pps.size()), bytes.end()),
                info.pps);
    }
  }
}

TEST(RewindMp4, VideoTimingStrictlyIncreases) {
  struct timing_case_t {
    const char* name;
    std::vector<std::uint64_t> pts;
    std::uint64_t base;
    std::uint64_t end;
    std::vector<std::uint64_t> decode;
    std::vector<std::uint32_t> duration;
  };
  const std::vector<timing_case_t> cases = {
      {"equal times get d and d + 1", {1000, 1000, 2000}, 1000, 3000, {0, 1, 90}, {1, 89, 90}},
      {"rounded to the nearest tick", {0, 5, 6, 16667}, 0, 33333, {0, 0 + 1, 1 + 1, 1500}, {1, 1, 1498, 1500}},
      {"times before the base count as the base", {10, 20}, 50, 100, {0, 1}, {1, 4}},
      {"an end before the last sample gives 1", {0, 33333}, 0, 20000, {0, 3000}, {3000, 1}},
      {"an end at the base gives 1", {0}, 0, 0, {0}, {1}},
  };
  for (const auto& c : cases) {
    std::vector<rewind_mp4::video_sample_t> samples;
    for (const auto pts : c.pts) {
      rewind_mp4::video_sample_t sample;
      sample.pts_us = pts;
      samples.push_back(sample);
    }
    const auto timing = rewind_mp4::video_timing(samples, c.base, c.end);
    EXPECT_EQ(timing.decode, c.decode) << c.name;
    EXPECT_EQ(timing.duration, c.duration) << c.name;
  }
}

TEST(RewindMp4, OffsetWidthsAtTheirEdges) {
  constexpr std::uint64_t mib = 1ULL << 20;
  constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
  EXPECT_FALSE(rewind_mp4::wide_mdat(4095 * mib - 1));
  EXPECT_TRUE(rewind_mp4::wide_mdat(4095 * mib));

  struct width_case_t {
    const char* name;
    std::uint64_t before;
    std::uint64_t last_chunk;
    std::uint64_t payload;
    bool wide;
  };
  const std::vector<width_case_t> cases = {
      {"small file", 2000, 1'000'000, 2'000'000, false},
      {"payload one byte under 4095 MiB", 2000, 4000 * mib, 4095 * mib - 1, false},
      {"payload of 4095 MiB", 2000, 4000 * mib, 4095 * mib, true},
      // The payload alone is small enough, but the tables before it push the last chunk past
      // what 32 bits can say.
      {"last chunk ends at the 32-bit limit", 40'000, u32_max - 40'000, 4095 * mib - 1, false},
      {"last chunk one byte past the 32-bit limit", 40'001, u32_max - 40'000, 4095 * mib - 1, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewind_mp4::wide_chunk_offsets(c.before, c.last_chunk, c.payload), c.wide) << c.name;
  }
}

TEST(RewindMp4, AudioPlacementGivesTheEditList) {
  const auto& stream = main_stream();
  const bytes_t sound(300, 0x21);
  struct edit_case_t {
    const char* name;
    std::uint64_t audio_start_us;
    // (segment duration, media time) pairs
    std::vector<std::pair<std::uint64_t, std::int64_t>> edits;
  };
  // 50 frames of 1024 ticks: 51200 ticks, 1066 ms.
  const std::vector<edit_case_t> cases = {
      {"10 ms after the picture", 1'010'000, {{10, -1}, {1066, 0}}},
      {"10 ms before the picture", 990'000, {{(51200 - 480) * 1000 / 48000, 480}}},
      {"with the picture", 1'000'000, {{1066, 0}}},
  };
  for (const auto& c : cases) {
    auto info = rewind_test::stream_info(stream, nullptr);
    info.audio_codec = rewind_mp4::audio_codec_e::aac;
    info.audio_config = {0x11, 0x90};
    const auto video = rewind_test::video_samples(stream, 30, 1'000'000);
    std::vector<rewind_mp4::audio_sample_t> audio;
    for (int i = 0; i < 50; ++i) {
      audio.push_back({c.audio_start_us + static_cast<std::uint64_t>(i) * 21333, sound.data(),
                       sound.size(), 1024});
    }
    const auto file = rewind_mp4::progressive(info, video, 1'133'333, audio);
    ASSERT_FALSE(file.empty()) << c.name;
    const auto elst = find_box(file, "moov/trak/edts/elst", 1);
    ASSERT_TRUE(elst.has_value()) << c.name;
    const std::size_t at = elst->content;
    EXPECT_EQ(file[at], 1) << c.name;
    ASSERT_EQ(be32(file, at + 4), c.edits.size()) << c.name;
    for (std::size_t i = 0; i < c.edits.size(); ++i) {
      const std::size_t entry = at + 8 + i * 20;
      EXPECT_EQ(be64(file, entry), c.edits[i].first) << c.name << " entry " << i;
      EXPECT_EQ(static_cast<std::int64_t>(be64(file, entry + 8)), c.edits[i].second)
          << c.name << " entry " << i;
      EXPECT_EQ(be32(file, entry + 16), 0x00010000U) << c.name;
    }
  }
}

TEST(RewindMp4, FragmentOfOneAccessUnitHoldsOnlyThePicture) {
  const bytes_t unit = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x67,
                        0x4D, 0x00, 0x1F, 0xAB, 0x00, 0x00, 0x01, 0x68, 0xEE, 0x3C, 0x80,
                        0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00, 0x7F};
  const bytes_t sound = {0xDE, 0xAD, 0xBE};
  const rewind_mp4::video_sample_t video[] = {{5'000'000, unit.data(), unit.size(), true, false}};
  const rewind_mp4::audio_sample_t audio[] = {{5'010'000, sound.data(), sound.size(), 1024}};
  const auto file = rewind_mp4::fragment(7, 4'000'000, video, 5'033'333, audio);

  const auto moof = find_box(file, "moof");
  ASSERT_TRUE(moof.has_value());
  EXPECT_EQ(be32(file, find_box(file, "moof/mfhd")->content + 4), 7U);
  const auto trafs = rewind_test::find_all(file, "moof", "traf");
  ASSERT_EQ(trafs.size(), 2U);
  const auto tfdt = find_box(file, "moof/traf/tfdt");
  EXPECT_EQ(be64(file, tfdt->content + 4), 90'000U);
  const auto trun = find_box(file, "moof/traf/trun");
  EXPECT_EQ(be32(file, trun->content), 0x00000701U);
  EXPECT_EQ(be32(file, trun->content + 4), 1U);
  const std::uint32_t data_offset = be32(file, trun->content + 8);
  EXPECT_EQ(be32(file, trun->content + 12), 3000U);  // duration
  EXPECT_EQ(be32(file, trun->content + 16), 9U);     // size: one unit and its length
  EXPECT_EQ(be32(file, trun->content + 20), 0x02000000U);
  const bytes_t sample(file.begin() + moof->start + data_offset,
                       file.begin() + moof->start + data_offset + 9);
  EXPECT_EQ(sample, (bytes_t{0x00, 0x00, 0x00, 0x05, 0x65, 0x88, 0x84, 0x00, 0x7F}));

  const auto mdat = find_box(file, "mdat");
  ASSERT_TRUE(mdat.has_value());
  EXPECT_EQ(mdat->end - mdat->start, 8U + 9U + 3U);
  // The sound's run points just past the picture.
  const auto audio_trun = rewind_test::boxes_in(file, trafs[1].content, trafs[1].end).back();
  ASSERT_EQ(audio_trun.type, "trun");
  const std::uint32_t audio_offset = be32(file, audio_trun.content + 8);
  EXPECT_EQ(audio_offset, data_offset + 9);
  EXPECT_EQ(bytes_t(file.begin() + moof->start + audio_offset, file.end()), sound);
}

TEST(RewindMp4, SoundOnlyFragmentHasOneTrackTwoRun) {
  const bytes_t sound(40, 0x5A);
  const rewind_mp4::audio_sample_t audio[] = {{2'500'000, sound.data(), 20, 1024},
                                              {2'521'333, sound.data() + 20, 20, 1024}};
  const auto file = rewind_mp4::fragment(3, 2'000'000, {}, 2'600'000, audio);
  const auto trafs = rewind_test::find_all(file, "moof", "traf");
  ASSERT_EQ(trafs.size(), 1U);
  const auto tfhd = find_box(file, "moof/traf/tfhd");
  EXPECT_EQ(be32(file, tfhd->content), 0x00020000U);
  EXPECT_EQ(be32(file, tfhd->content + 4), 2U);
  EXPECT_EQ(be64(file, find_box(file, "moof/traf/tfdt")->content + 4), 24'000U);
  const auto trun = find_box(file, "moof/traf/trun");
  EXPECT_EQ(be32(file, trun->content), 0x00000301U);
  EXPECT_EQ(be32(file, trun->content + 4), 2U);
  EXPECT_EQ(be32(file, trun->content + 8), find_box(file, "moof")->end + 8);
  EXPECT_EQ(be32(file, trun->content + 12), 1024U);
  EXPECT_EQ(be32(file, trun->content + 16), 20U);
  EXPECT_EQ(find_box(file, "mdat")->end - find_box(file, "mdat")->start, 48U);
}

TEST(RewindMp4, FragmentPastItsFieldsGivesNothing) {
  // The sizes alone decide: no byte is read.
  const bytes_t sound(16, 0x5A);
  const rewind_mp4::audio_sample_t audio[] = {{0, sound.data(), 3ULL << 30, 1024}};
  EXPECT_TRUE(rewind_mp4::fragment(1, 0, {}, 0, audio).empty());
}

TEST(RewindMp4, UnreadableStreamsGiveNoFile) {
  const auto& stream = main_stream();
  const auto good = rewind_test::stream_info(stream, nullptr);
  const auto video = rewind_test::video_samples(stream, 30, 0);
  struct failure_case_t {
    const char* name;
    rewind_mp4::stream_info_t info;
    bool with_video;
  };
  auto no_sps = good;
  no_sps.sps.clear();
  auto no_pps = good;
  no_pps.pps.clear();
  auto bad_sps = good;
  bad_sps.sps.resize(5);
  const std::vector<failure_case_t> cases = {
      {"no SPS", no_sps, true},
      {"no PPS", no_pps, true},
      {"an SPS cut short", bad_sps, true},
      {"no pictures", good, false},
  };
  for (const auto& c : cases) {
    if (c.with_video) {
      EXPECT_TRUE(rewind_mp4::init_segment(c.info).empty()) << c.name;
    }
    std::span<const rewind_mp4::video_sample_t> samples;
    if (c.with_video) {
      samples = video;
    }
    rewind_mp4::layout_t layout;
    layout.end_us = 99;
    EXPECT_TRUE(rewind_mp4::progressive(c.info, samples, 1'000'000, {}, &layout).empty()) << c.name;
    EXPECT_EQ(layout.end_us, 99U) << c.name;
  }
}

TEST(RewindMp4, SoundIsLeftOutWithoutItsCodec) {
  const auto& stream = main_stream();
  const auto info = rewind_test::stream_info(stream, nullptr);
  const auto video = rewind_test::video_samples(stream, 30, 0);
  const bytes_t sound(100, 0x33);
  const rewind_mp4::audio_sample_t audio[] = {{0, sound.data(), sound.size(), 1024}};
  rewind_mp4::layout_t layout;
  const auto file = rewind_mp4::progressive(info, video, 133'333, audio, &layout);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(rewind_test::find_all(file, "moov", "trak").size(), 1U);
  EXPECT_TRUE(layout.audio.empty());
  EXPECT_EQ(layout.video.size(), video.size());
  EXPECT_EQ(find_box(file, "mdat")->end, file.size());
}

// What ffprobe says of a file: streams and the video packets' key flags.
struct probe_t {
  nlohmann::json streams;
  nlohmann::json format;
  int video_packets = 0;
  int key_packets = 0;
};

probe_t probe(const std::string& path) {
  std::string text;
  EXPECT_EQ(rewind_test::run("ffprobe -v error -count_frames -show_format -show_streams "
                             "-of json " + path, &text),
            0);
  probe_t result;
  const auto json = nlohmann::json::parse(text);
  result.streams = json.at("streams");
  result.format = json.at("format");
  EXPECT_EQ(rewind_test::run("ffprobe -v error -select_streams v -show_entries packet=flags "
                             "-of json " + path, &text),
            0);
  const auto packets = nlohmann::json::parse(text);
  for (const auto& packet : packets.at("packets")) {
    ++result.video_packets;
    if (packet.at("flags").get<std::string>().find('K') != std::string::npos) {
      ++result.key_packets;
    }
  }
  return result;
}

std::string decode_errors(const std::string& path) {
  std::string text;
  const int status =
      rewind_test::run("ffmpeg -nostdin -v error -i " + path + " -f null - 2>&1", &text);
  return status == 0 ? text : "exit " + std::to_string(status) + ": " + text;
}

TEST(RewindMp4, ProgressiveClipPlaysInTheProbe) {
  const auto stream =
      rewind_test::make_h264("640x360", 90, 30, "-preset veryfast -profile:v main -g 30");
  const auto sound = rewind_test::make_aac(3.0, 440);
  ASSERT_EQ(stream.access_units.size(), 90U);
  ASSERT_GT(sound.frames.size(), 100U);
  const auto info = rewind_test::stream_info(stream, &sound);
  const auto video = rewind_test::video_samples(stream, 30, 7'000'000);
  const auto audio = rewind_test::audio_samples(sound, 7'000'000);
  rewind_mp4::layout_t layout;
  const auto file = rewind_mp4::progressive(info, video, 10'000'000, audio, &layout);
  ASSERT_FALSE(file.empty());
  const std::string path = rewind_test::temp_dir() + "/clip.mp4";
  rewind_test::write_file(path, file);

  const auto result = probe(path);
  EXPECT_NEAR(std::stod(result.format.at("duration").get<std::string>()), 3.0, 0.05);
  ASSERT_EQ(result.streams.size(), 2U);
  const auto& v = result.streams.at(0);
  EXPECT_EQ(v.at("codec_name"), "h264");
  EXPECT_EQ(v.at("codec_tag_string"), "avc1");
  EXPECT_EQ(v.at("profile"), "Main");
  EXPECT_EQ(v.at("width"), 640);
  EXPECT_EQ(v.at("height"), 360);
  EXPECT_EQ(v.at("nb_read_frames"), "90");
  EXPECT_EQ(result.video_packets, 90);
  EXPECT_EQ(result.key_packets, 3);
  const auto& a = result.streams.at(1);
  EXPECT_EQ(a.at("codec_name"), "aac");
  EXPECT_EQ(a.at("profile"), "LC");
  EXPECT_EQ(a.at("sample_rate"), "48000");
  EXPECT_EQ(a.at("channels"), 2);
  EXPECT_EQ(a.at("nb_read_frames"), std::to_string(audio.size()));
  EXPECT_EQ(decode_errors(path), "");

  // Chunks of about a second, picture then sound: v a v a v a in the file.
  const auto video_chunks = find_box(file, "moov/trak/mdia/minf/stbl/stco", 0);
  const auto audio_chunks = find_box(file, "moov/trak/mdia/minf/stbl/stco", 1);
  ASSERT_TRUE(video_chunks.has_value());
  ASSERT_TRUE(audio_chunks.has_value());
  ASSERT_EQ(be32(file, video_chunks->content + 4), 3U);
  ASSERT_EQ(be32(file, audio_chunks->content + 4), 3U);
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint64_t v_at = be32(file, video_chunks->content + 8 + 4 * i);
    const std::uint64_t a_at = be32(file, audio_chunks->content + 8 + 4 * i);
    EXPECT_LT(previous, v_at) << "chunk " << i;
    EXPECT_LT(v_at, a_at) << "chunk " << i;
    previous = a_at;
  }
  EXPECT_EQ(be32(file, video_chunks->content + 8), layout.video.front().offset);
  EXPECT_EQ(be32(file, audio_chunks->content + 8), layout.audio.front().offset);

  // The layout points at the written samples.
  ASSERT_EQ(layout.video.size(), video.size());
  ASSERT_EQ(layout.audio.size(), audio.size());
  EXPECT_EQ(layout.end_us, 10'000'000U);
  for (std::size_t i = 0; i < video.size(); i += 29) {
    bytes_t expected;
    rewind_mp4::append_avcc({video[i].data, video[i].size}, expected);
    ASSERT_EQ(layout.video[i].size, expected.size());
    EXPECT_EQ(std::memcmp(file.data() + layout.video[i].offset, expected.data(), expected.size()), 0);
    EXPECT_EQ(layout.video[i].key, video[i].key);
  }
  for (std::size_t i = 0; i < audio.size(); i += 37) {
    ASSERT_EQ(layout.audio[i].size, audio[i].size);
    EXPECT_EQ(std::memcmp(file.data() + layout.audio[i].offset, audio[i].data, audio[i].size), 0);
    EXPECT_EQ(layout.audio[i].duration, 1024U);
  }
  EXPECT_TRUE(find_box(file, "moov/trak/mdia/minf/stbl/stco").has_value());

  // A clip re-cut from the written samples, as trimming does, plays the same.
  std::vector<rewind_mp4::video_sample_t> recut;
  for (std::size_t i = 30; i < 60; ++i) {
    recut.push_back({layout.video[i].pts_us, file.data() + layout.video[i].offset,
                     layout.video[i].size, layout.video[i].key, true});
  }
  const auto second = rewind_mp4::progressive(info, recut, 9'000'000, {}, nullptr);
  const std::string second_path = rewind_test::temp_dir() + "/recut.mp4";
  rewind_test::write_file(second_path, second);
  const auto recut_probe = probe(second_path);
  ASSERT_EQ(recut_probe.streams.size(), 1U);
  EXPECT_EQ(recut_probe.video_packets, 30);
  EXPECT_EQ(recut_probe.key_packets, 1);
  EXPECT_EQ(decode_errors(second_path), "");
}

TEST(RewindMp4, FragmentsAfterTheInitSegmentPlayInTheProbe) {
  const auto stream =
      rewind_test::make_h264("320x240", 60, 30, "-preset veryfast -profile:v high -g 15");
  const auto sound = rewind_test::make_aac(2.0, 660);
  const auto info = rewind_test::stream_info(stream, &sound);
  const std::uint64_t base = 3'000'000;
  const auto video = rewind_test::video_samples(stream, 30, base + 100'000);
  const auto audio = rewind_test::audio_samples(sound, base + 100'000);
  auto file = rewind_mp4::init_segment(info);
  ASSERT_FALSE(file.empty());
  std::size_t ai = 0;
  for (std::size_t first = 0, sequence = 1; first < video.size(); first += 15, ++sequence) {
    const std::span<const rewind_mp4::video_sample_t> pictures(video.data() + first, 15);
    const std::uint64_t end = base + 100'000 + (first + 15) * 1'000'000 / 30;
    std::size_t count = 0;
    while (ai + count < audio.size() && audio[ai + count].pts_us < end) {
      ++count;
    }
    const auto one_fragment = rewind_mp4::fragment(static_cast<std::uint32_t>(sequence), base,
                                                   pictures, end, {audio.data() + ai, count});
    ai += count;
    file.insert(file.end(), one_fragment.begin(), one_fragment.end());
  }
  const std::string path = rewind_test::temp_dir() + "/stream.mp4";
  rewind_test::write_file(path, file);
  const auto result = probe(path);
  ASSERT_EQ(result.streams.size(), 2U);
  EXPECT_EQ(result.video_packets, 60);
  EXPECT_EQ(result.key_packets, 4);
  EXPECT_EQ(result.streams.at(0).at("profile"), "High");
  EXPECT_EQ(result.streams.at(1).at("codec_name"), "aac");
  EXPECT_EQ(decode_errors(path), "");
}

}  // namespace
