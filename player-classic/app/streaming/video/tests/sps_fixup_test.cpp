// The H.264 SPS rewrite on streams made with libx264: the SPS of a one-reference stream is
// varied (more reference frames, no bitstream restriction, no VUI), rewritten, read back with
// ffmpeg's trace_headers and decoded to the same pictures as the original.

#include "streaming/video/h264spsfixup.h"

#include <protocol/h264_stream.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

class TempFile {
public:
  TempFile() {
    char path[] = "/tmp/tp_sps_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
      close(fd);
    }
    m_Path = path;
  }
  ~TempFile() { std::remove(m_Path.c_str()); }
  const std::string& path() const { return m_Path; }
  void write(const Bytes& bytes) const {
    std::ofstream out(m_Path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes read() const {
    std::ifstream in(m_Path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

private:
  std::string m_Path;
};

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return output;
  }
  char buffer[1024];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
    output += buffer;
  }
  pclose(pipe);
  return output;
}

// Each NAL unit with the start code in front of it, as the depacketizer hands them over.
std::vector<Bytes> splitAnnexB(const Bytes& stream) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= stream.size(); i++) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); k++) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       stream.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

int nalType(const Bytes& unit) {
  const size_t header = unit[2] == 1 ? 3 : 4;
  return unit[header] & 0x1F;
}

// Rewrites every SPS of the stream with `change`; the other units stay as they are.
Bytes mapSps(const Bytes& stream, const std::function<Bytes(const Bytes&)>& change) {
  Bytes out;
  for (const Bytes& unit : splitAnnexB(stream)) {
    const Bytes mapped = nalType(unit) == 7 ? change(unit) : unit;
    out.insert(out.end(), mapped.begin(), mapped.end());
  }
  return out;
}

// A test variant of an SPS, written with the protocol library's codec.
Bytes editSps(const Bytes& unit, const std::function<void(sps_t*)>& edit) {
  Bytes copy = unit;
  int start = 0;
  int end = 0;
  find_nal_unit(copy.data(), static_cast<int>(copy.size()), &start, &end);
  h264_stream_t* h = h264_new();
  read_nal_unit(h, copy.data() + start, end - start);
  edit(h->sps);
  Bytes written(copy.size() + 64);
  const int n = write_nal_unit(h, written.data(), static_cast<int>(written.size()));
  h264_free(h);
  Bytes out(copy.begin(), copy.begin() + start);
  out.insert(out.end(), written.begin() + 1, written.begin() + n);
  return out;
}

Bytes fixup(const Bytes& unit) {
  Bytes out(unit.size() + 16);
  const size_t n = H264SpsFixup::rewrite(unit.data(), unit.size(), out.data(), out.size());
  if (n == 0) {
    return unit;
  }
  out.resize(n);
  return out;
}

// The SPS fields trace_headers shows for the first SPS of the stream.
std::map<std::string, int> traceSps(const Bytes& stream) {
  TempFile file;
  file.write(stream);
  const std::string trace =
      run("ffmpeg -hide_banner -loglevel info -f h264 -i " + file.path() + " -c copy -bsf:v trace_headers -f null - 2>&1");
  std::map<std::string, int> fields;
  const std::regex line(R"(\]\s+\d+\s+(\w+)\s+[01]+ = (-?\d+))");
  bool inSps = false;
  std::istringstream in(trace);
  for (std::string text; std::getline(in, text);) {
    if (text.find("Sequence Parameter Set") != std::string::npos) {
      if (inSps) {
        break;
      }
      inSps = true;
      continue;
    }
    if (inSps && text.find("Picture Parameter Set") != std::string::npos) {
      break;
    }
    std::smatch m;
    if (inSps && std::regex_search(text, m, line)) {
      fields.emplace(m[1].str(), std::stoi(m[2].str()));
    }
  }
  return fields;
}

std::string framesOf(const Bytes& stream) {
  TempFile file;
  file.write(stream);
  std::string md5 = run("ffmpeg -hide_banner -loglevel error -f h264 -i " + file.path() + " -f framemd5 - 2>&1");
  // Only the per-frame lines (the header names the input).
  std::string frames;
  std::istringstream in(md5);
  for (std::string text; std::getline(in, text);) {
    if (!text.empty() && text[0] != '#') {
      frames += text + "\n";
    }
  }
  return frames;
}

Bytes x264Stream(const std::string& extra) {
  TempFile file;
  run("ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=30 -frames:v 12 -c:v libx264 -x264-params ref=1:bframes=0" +
      extra + " -f h264 " + file.path());
  return file.read();
}

TEST(H264SpsFixup, ConformingSpsPassesByteForByte) {
  const Bytes stream = x264Stream("");
  ASSERT_FALSE(stream.empty());
  const auto fields = traceSps(stream);
  ASSERT_EQ(fields.at("max_num_ref_frames"), 1);
  ASSERT_EQ(fields.at("max_dec_frame_buffering"), 1);
  EXPECT_EQ(mapSps(stream, fixup), stream);
}

TEST(H264SpsFixup, RewrittenStreamsShowTheFieldsAndDecodeAlike) {
  const Bytes original = x264Stream("");
  ASSERT_FALSE(original.empty());
  const std::string pictures = framesOf(original);
  ASSERT_FALSE(pictures.empty());

  struct {
    const char* name;
    std::function<void(sps_t*)> edit;
    bool vui;
  } cases[] = {
      {"more reference frames", [](sps_t* s) { s->max_num_ref_frames = 4; s->vui.max_dec_frame_buffering = 4; }, true},
      {"no bitstream restriction",
       [](sps_t* s) {
         s->max_num_ref_frames = 3;
         s->vui.bitstream_restriction_flag = 0;
       },
       true},
      {"no VUI",
       [](sps_t* s) {
         s->max_num_ref_frames = 2;
         s->vui_parameters_present_flag = 0;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes varied = mapSps(original, [&](const Bytes& unit) { return editSps(unit, c.edit); });
    ASSERT_NE(varied, original);
    const Bytes rewritten = mapSps(varied, fixup);
    ASSERT_NE(rewritten, varied);

    const auto fields = traceSps(rewritten);
    EXPECT_EQ(fields.at("max_num_ref_frames"), 1);
    EXPECT_EQ(fields.at("vui_parameters_present_flag"), c.vui ? 1 : 0);
    if (c.vui) {
      EXPECT_EQ(fields.at("bitstream_restriction_flag"), 1);
      EXPECT_EQ(fields.at("max_dec_frame_buffering"), 1);
      EXPECT_EQ(fields.at("max_num_reorder_frames"), 0);
      EXPECT_EQ(fields.at("motion_vectors_over_pic_boundaries_flag"), 1);
    } else {
      EXPECT_EQ(fields.count("max_dec_frame_buffering"), 0u);
    }
    EXPECT_EQ(framesOf(rewritten), pictures);
    // What comes out conforms, so a second pass leaves it alone.
    EXPECT_EQ(mapSps(rewritten, fixup), rewritten);
  }
}

TEST(H264SpsFixup, UnreadableEntriesPassUnchanged) {
  const Bytes pps = {0x00, 0x00, 0x00, 0x01, 0x68, 0xeb, 0xe3, 0xcb, 0x22, 0xc0};
  const Bytes noStartCode = {0x67, 0x64, 0x00, 0x20, 0xac, 0xd9, 0x40};
  const Bytes truncated = {0x00, 0x00, 0x01, 0x67, 0x64};
  for (const Bytes& entry : {pps, noStartCode, truncated}) {
    Bytes out(entry.size() + 16);
    EXPECT_EQ(H264SpsFixup::rewrite(entry.data(), entry.size(), out.data(), out.size()), 0u);
  }
}

} // namespace
