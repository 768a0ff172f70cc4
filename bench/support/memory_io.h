#pragma once
// What the benchmarks that mux with libavformat share: output into a growing vector, seekable
// so the muxer can patch its sizes and readable for a demuxer, and a stream's extra data.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench {

struct memory_io_t {
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;

  static int write(void* opaque, std::uint8_t* data, int size) {
    auto* io = static_cast<memory_io_t*>(opaque);
    const auto end = io->position + static_cast<std::size_t>(size);
    if (end > io->bytes.size()) {
      io->bytes.resize(end);
    }
    std::memcpy(io->bytes.data() + io->position, data, static_cast<std::size_t>(size));
    io->position = end;
    return size;
  }
  static int read(void* opaque, std::uint8_t* data, int size) {
    auto* io = static_cast<memory_io_t*>(opaque);
    const auto left = io->bytes.size() - std::min(io->position, io->bytes.size());
    const auto n = std::min<std::size_t>(left, static_cast<std::size_t>(size));
    if (n == 0) {
      return AVERROR_EOF;
    }
    std::memcpy(data, io->bytes.data() + io->position, n);
    io->position += n;
    return static_cast<int>(n);
  }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* io = static_cast<memory_io_t*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      io->position = static_cast<std::size_t>(offset);
      break;
    case SEEK_CUR:
      io->position += static_cast<std::size_t>(offset);
      break;
    case SEEK_END:
      io->position = io->bytes.size() + static_cast<std::size_t>(offset);
      break;
    case AVSEEK_SIZE:
      return static_cast<std::int64_t>(io->bytes.size());
    default:
      return -1;
    }
    return static_cast<std::int64_t>(io->position);
  }
};

inline void set_extradata(AVCodecParameters* par, const std::vector<std::uint8_t>& bytes) {
  par->extradata =
      static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(par->extradata, bytes.data(), bytes.size());
  par->extradata_size = static_cast<int>(bytes.size());
}

} // namespace bench
