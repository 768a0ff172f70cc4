#include "video/tests/video_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/logging.h"

namespace video::test {

bgra_img_t::bgra_img_t(int w, int h, int seed) {
  width = w;
  height = h;
  pixel_pitch = 4;
  row_pitch = w * 4;
  pixels.resize(static_cast<std::size_t>(row_pitch) * h);
  data = pixels.data();
  paint(seed);
}

void bgra_img_t::paint(int seed) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = &pixels[static_cast<std::size_t>(y) * row_pitch + x * 4];
      p[0] = static_cast<std::uint8_t>(x * 2 + seed * 3);
      p[1] = static_cast<std::uint8_t>(y * 3 + seed);
      p[2] = static_cast<std::uint8_t>((x + y) + seed * 5);
      p[3] = 0xFF;
    }
  }
}

CVPixelBufferRef make_pixel_buffer(int width, int height, OSType format, int seed) {
  CVPixelBufferRef buffer = nullptr;
  if (CVPixelBufferCreate(nullptr, width, height, format, nullptr, &buffer) != kCVReturnSuccess) {
    return nullptr;
  }
  CVPixelBufferLockBaseAddress(buffer, 0);
  const bool ten_bit = format == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange;
  for (std::size_t plane = 0; plane < 2; ++plane) {
    auto* base = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, plane));
    const std::size_t pitch = CVPixelBufferGetBytesPerRowOfPlane(buffer, plane);
    const std::size_t rows = CVPixelBufferGetHeightOfPlane(buffer, plane);
    const std::size_t samples = CVPixelBufferGetWidthOfPlane(buffer, plane) * (plane ? 2 : 1);
    for (std::size_t y = 0; y < rows; ++y) {
      for (std::size_t x = 0; x < samples; ++x) {
        // Video range: luma 16..235, chroma around 128.
        const int value = plane ? 128 + static_cast<int>((x + y + seed) % 32) - 16
                                : 16 + static_cast<int>((x * 2 + y + seed * 4) % 200);
        if (ten_bit) {
          auto* row = reinterpret_cast<std::uint16_t*>(base + y * pitch);
          row[x] = static_cast<std::uint16_t>((value << 2) << 6); // P010: high bits
        } else {
          base[y * pitch + x] = static_cast<std::uint8_t>(value);
        }
      }
    }
  }
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  return buffer;
}

config_t request(int format, int width, int height) {
  config_t r{};
  r.width = width;
  r.height = height;
  r.framerate = 60;
  r.framerate_x100 = 0;
  r.bitrate = 1000;
  r.slices_per_frame = 1;
  r.num_ref_frames = 0;
  r.encoder_csc_mode = 2; // Rec. 709, limited range
  r.video_format = format;
  r.reserved_flag = 1;
  return r;
}

std::vector<packet_t> take_all(packet_queue_t& packets) {
  std::vector<packet_t> out;
  while (auto packet = packets->pop(std::chrono::milliseconds{0})) {
    out.push_back(std::move(packet));
  }
  return out;
}

std::vector<std::uint8_t> stream_of(std::vector<packet_t>& packets, bool rewrite) {
  std::vector<std::uint8_t> out;
  for (auto& packet : packets) {
    std::string bytes(reinterpret_cast<const char*>(packet->data()), packet->data_size());
    if (rewrite && packet->is_idr() && packet->rewrites) {
      for (const auto& r : *packet->rewrites) {
        const auto at = bytes.find(r.old_bytes);
        if (!r.old_bytes.empty() && at != std::string::npos) {
          bytes.replace(at, r.old_bytes.size(), r.new_bytes);
        }
      }
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

temp_file_t::temp_file_t(const std::vector<std::uint8_t>& bytes, const std::string& suffix) {
  std::string pattern = std::string{TF_BINARY_DIR} + "/video_test_XXXXXX" + suffix;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd >= 0) {
    path_ = name.data();
    ::close(fd);
    std::ofstream{path_, std::ios::binary}.write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
}

temp_file_t::~temp_file_t() {
  if (!path_.empty()) {
    std::remove(path_.c_str());
  }
}

namespace {

// Runs a shell command line built only from fixed text and our own temporary path.
std::string run(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    status = -1;
    return output;
  }
  std::array<char, 4096> chunk{};
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
    output.append(chunk.data(), n);
  }
  status = pclose(pipe);
  return output;
}

std::string format_of(const std::string& suffix) {
  if (suffix == ".h264") {
    return "h264";
  }
  if (suffix == ".h265") {
    return "hevc";
  }
  return "obu";
}

} // namespace

std::map<std::string, std::string> probe(const std::vector<std::uint8_t>& stream,
                                         const std::string& suffix) {
  temp_file_t file{stream, suffix};
  int status = 0;
  const std::string out = run("ffprobe -v error -f " + format_of(suffix) +
                                  " -select_streams v:0 -show_entries "
                                  "stream=codec_name,profile,pix_fmt,width,height,color_range,"
                                  "color_space,color_transfer,color_primaries -of default=nw=1 '" +
                                  file.path() + "' 2>&1",
                              status);
  std::map<std::string, std::string> fields;
  std::istringstream lines{out};
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) {
      fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return fields;
}

std::string decode_errors(const std::vector<std::uint8_t>& stream, const std::string& suffix,
                          int& frames) {
  temp_file_t file{stream, suffix};
  int status = 0;
  std::string out = run("ffmpeg -hide_banner -nostdin -v error -f " + format_of(suffix) + " -i '" +
                            file.path() + "' -f framemd5 - 2>&1",
                        status);
  frames = 0;
  std::string errors;
  std::istringstream lines{out};
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    if (line.rfind("0,", 0) == 0) {
      ++frames;
    } else {
      errors += line + "\n";
    }
  }
  if (status != 0) {
    errors += "ffmpeg exited with " + std::to_string(status) + "\n";
  }
  return errors;
}

std::map<std::string, std::string> trace_headers(const std::vector<std::uint8_t>& stream,
                                                 const std::string& suffix) {
  temp_file_t file{stream, suffix};
  int status = 0;
  const std::string out = run("ffmpeg -hide_banner -nostdin -f " + format_of(suffix) + " -i '" +
                                  file.path() + "' -c copy -bsf:v trace_headers -f null - 2>&1",
                              status);
  // "[trace_headers @ 0x...] 77   video_signal_type_present_flag   1 = 1"
  std::map<std::string, std::string> fields;
  std::istringstream lines{out};
  for (std::string line; std::getline(lines, line);) {
    const auto bracket = line.find("] ");
    const auto equals = line.rfind(" = ");
    if (line.rfind("[trace_headers", 0) != 0 || bracket == std::string::npos ||
        equals == std::string::npos) {
      continue;
    }
    std::istringstream words{line.substr(bracket + 2, equals - bracket - 2)};
    std::string offset;
    std::string name;
    if (words >> offset >> name && !offset.empty() &&
        offset.find_first_not_of("0123456789") == std::string::npos) {
      fields[name] = line.substr(equals + 3);
    }
  }
  return fields;
}

} // namespace video::test
