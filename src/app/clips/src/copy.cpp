#include "clips/copy.h"

#include "clips/names.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace clips {
namespace {

std::string error_text(int error) { return std::strerror(error); }

// Copies [offset, end) of `in` to the same place in `out`: 0, or the errno that stopped it.
int copy_range(int in, int out, off_t offset, off_t end) {
  bool plain = false;
  std::vector<char> buffer;
  while (offset < end) {
    const auto wanted = static_cast<std::size_t>(end - offset);
    if (!plain) {
      off_t in_at = offset;
      off_t out_at = offset;
      const auto copied = ::copy_file_range(in, &in_at, out, &out_at, wanted, 0);
      if (copied > 0) {
        offset += copied;
        continue;
      }
      if (copied == 0) {
        return EIO; // the file shrank under us
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
        return errno;
      }
      plain = true;
      buffer.resize(1 << 20);
    }
    const auto read = ::pread(in, buffer.data(), std::min(wanted, buffer.size()), offset);
    if (read < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (read == 0) {
      return EIO;
    }
    for (ssize_t done = 0; done < read;) {
      const auto wrote = ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(read - done),
                                  offset + done);
      if (wrote < 0) {
        if (errno == EINTR) {
          continue;
        }
        return errno;
      }
      done += wrote;
    }
    offset += read;
  }
  return 0;
}

// Copies every data range of `in` (the whole file where holes can't be found).
int copy_data(int in, int out, off_t size) {
  off_t at = 0;
  while (at < size) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) {
        return 0; // only a hole is left
      }
      return errno == EINVAL ? copy_range(in, out, at, size) : errno;
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) {
      hole = size;
    }
    if (const int error = copy_range(in, out, data, std::min(hole, size)); error != 0) {
      return error;
    }
    at = hole;
  }
  return 0;
}

} // namespace

std::optional<std::string> copy_clip_file(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
  OpenFile in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd() < 0) {
    return error_text(errno);
  }
  struct stat info {};
  if (::fstat(in.fd(), &info) != 0) {
    return error_text(errno);
  }
  OpenFile out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (out.fd() < 0) {
    return error_text(errno);
  }
  int error = copy_data(in.fd(), out.fd(), info.st_size);
  if (error == 0 && ::ftruncate(out.fd(), info.st_size) != 0) {
    error = errno;
  }
  if (const int closed = out.close(); error == 0) {
    error = closed;
  }
  if (error != 0) {
    std::error_code ignored;
    std::filesystem::remove(to, ignored);
    return error_text(error);
  }
  return std::nullopt;
}

} // namespace clips
