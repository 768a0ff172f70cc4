#include "kp_tools/clip_save.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kp_app/text.h"
#include "kp_tools/clip_names.h"

namespace kestrove_player::session_tools {

namespace {

const std::string clips_path = "/tallowfen/clips/";

std::string error_text(int error) { return std::system_category().message(error); }

ClipError cannot_write(const std::filesystem::path& path, int error) {
  return {"Cannot write " + path.string() + ": " + error_text(error)};
}

std::optional<ClipError> refused(std::uint16_t status) {
  if (status == 404) return ClipError{"The host no longer has this clip."};
  if (status == 410) return ClipError{"The host already saved this clip and let it go."};
  return std::nullopt;
}

bool is_hex(const std::string& s) {
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool clip_id_text(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == 32 && is_hex(text);
}

// The trimmed copy's id from the host's answer: one JSON value and nothing but white space
// after it, whose "id" is 32 hexadecimal digits.
std::optional<std::string> trimmed_id(const std::string& body) {
  const auto answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return std::nullopt;
  const auto id = answer.find("id");
  if (id == answer.end() || !clip_id_text(*id)) return std::nullopt;
  return text::ascii_lower(id->get_ref<const std::string&>());
}

// The id of the copy a trim answer that is not understood still names: the "id" of the object
// it begins with, whatever follows.
std::optional<std::string> named_copy(const std::string& body) {
  std::istringstream in(body);
  nlohmann::json answer;
  try {
    in >> answer;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!answer.is_object()) return std::nullopt;
  const auto id = answer.find("id");
  if (id == answer.end() || !clip_id_text(*id)) return std::nullopt;
  return text::ascii_lower(id->get_ref<const std::string&>());
}

// What became of a trim: the copy the host made, when its id can be told, and the failure.
struct Trimmed {
  std::optional<std::string> copy;
  std::optional<ClipError> error;
};

Trimmed trim(ClipHttp& http, const std::string& id, std::uint32_t start_ms, std::uint32_t end_ms) {
  // Written by hand: the host reads the keys in this order.
  const std::string body =
      "{\"start_ms\":" + std::to_string(start_ms) + ",\"end_ms\":" + std::to_string(end_ms) + "}";
  const auto reply = http.call("POST", clips_path + id + "/trim", body);
  if (!reply.ok) return {std::nullopt, ClipError{reply.text}};
  if (reply.status == 200) {
    if (auto trimmed = trimmed_id(reply.text)) return {std::move(trimmed), std::nullopt};
    // The host made a copy all the same, and keeps it in its locked memory until it goes.
    return {named_copy(reply.text), ClipError{"The host's trim answer was not understood."}};
  }
  if (auto error = refused(reply.status)) return {std::nullopt, *error};
  return {std::nullopt, ClipError{"Trimming failed (HTTP " + std::to_string(reply.status) + ")."}};
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool taken(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::filesystem::path numbered(const std::filesystem::path& folder, const std::string& name, std::uint64_t n) {
  if (n == 1) return folder / name;
  return folder / (name.substr(0, name.size() - 4) + " (" + std::to_string(n) + ").mp4");
}

std::string random_tag() {
  std::random_device source;
  static constexpr char digits[] = "0123456789abcdef";
  std::string tag;
  for (int i = 0; i < 4; ++i) {
    const unsigned v = source();
    for (int k = 0; k < 4; ++k) tag += digits[(v >> (4 * k)) & 0xF];
  }
  return tag;
}

// Moves the finished file onto path unless something is there already (EEXIST). Where the
// file system cannot refuse to replace, the name is claimed by creating it exclusively first.
bool move_into_free(const std::filesystem::path& temporary, const std::filesystem::path& path) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) == 0) return true;
  const int error = errno;
  ::unlink(path.c_str());
  errno = error;
  return false;
}

// Errors of an unnamed file that mean the folder's file system cannot make one.
bool no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// A clip being written: an unnamed file of the folder, linked under the first free name once it
// is complete, or, where the file system has none, a hidden temporary file moved onto that name
// without replacing anything. Nothing shows under a clip's name before it is complete, and a
// clip file that is never finished leaves nothing behind.
class ClipFile {
public:
  ClipFile() = default;
  ClipFile(const ClipFile&) = delete;
  ClipFile& operator=(const ClipFile&) = delete;
  ~ClipFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  // A new clip file in folder; `shown` names it in errors. Errors are worded for `shown`.
  std::optional<ClipError> open(const std::filesystem::path& folder, const std::string& name,
                                const std::filesystem::path& shown) {
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) return std::nullopt;
    if (!no_unnamed_files(errno)) return cannot_write(shown, errno);
    // A link planted at the temporary name is not followed, so nothing outside the folder is written.
    for (int attempt = 0;; ++attempt) {
      const auto temporary = folder / ("." + name + "." + random_tag() + ".part");
      fd_ = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd_ >= 0) {
        temporary_ = temporary;
        return std::nullopt;
      }
      if (errno != EEXIST || attempt == 8) return cannot_write(shown, errno);
    }
  }
  int fd() const { return fd_; }

  // Gives the complete file the first free name of `name` in folder.
  std::variant<std::filesystem::path, ClipError> commit(const std::filesystem::path& folder, const std::string& name) {
    std::uint64_t n = 1;
    while (taken(numbered(folder, name, n))) ++n;
    if (::fsync(fd_) != 0) return cannot_write(numbered(folder, name, n), errno);
    if (temporary_.empty()) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      for (;; ++n) {
        const std::filesystem::path path = numbered(folder, name, n);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return path;
        if (errno != EEXIST) return cannot_write(path, errno);
      }
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return cannot_write(numbered(folder, name, n), errno);
    for (;; ++n) {
      const std::filesystem::path path = numbered(folder, name, n);
      if (move_into_free(temporary_, path)) {
        temporary_.clear();
        return path;
      }
      if (errno != EEXIST) return cannot_write(path, errno);
    }
  }

private:
  int fd_ = -1;
  std::filesystem::path temporary_;
};

std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

} // namespace

std::variant<std::uint64_t, ClipError> fetch_mp4(ClipHttp& http, const std::string& id,
                                                 const std::function<std::variant<ClipTarget, ClipError>()>& open) {
  // The first bytes wait until there are more than 8 of them: fewer are no clip.
  constexpr std::size_t least = 9;
  std::vector<std::uint8_t> first;
  std::optional<ClipTarget> target;
  std::optional<ClipError> failure;
  std::uint64_t written = 0;
  const auto write = [&](std::span<const std::uint8_t> piece) {
    if (!write_all(target->fd, piece)) {
      failure = cannot_write(target->shown, errno);
      return false;
    }
    written += piece.size();
    return true;
  };
  const auto reply = http.fetch(clips_path + id + ".mp4", [&](std::span<const std::uint8_t> piece) {
    if (target) return write(piece);
    first.insert(first.end(), piece.begin(), piece.end());
    if (first.size() < least) return true;
    auto opened = open();
    if (auto* error = std::get_if<ClipError>(&opened)) {
      failure = std::move(*error);
      return false;
    }
    target = std::get<ClipTarget>(opened);
    return write(std::exchange(first, {}));
  });
  if (failure) return *failure;
  if (!reply.ok) return ClipError{reply.text};
  if (reply.status == 200 && written >= least) return written;
  if (reply.status != 200)
    if (auto error = refused(reply.status)) return *error;
  return ClipError{"Fetching the clip failed (HTTP " + std::to_string(reply.status) + ")."};
}

std::variant<std::filesystem::path, ClipError> save(ClipHttp& http, const std::string& id, std::uint32_t start_ms,
                                                    std::uint32_t end_ms, bool whole,
                                                    const std::filesystem::path& folder, const std::string& host) {
  std::optional<std::string> trimmed;
  if (!whole) {
    auto answer = trim(http, id, start_ms, end_ms);
    if (answer.error) {
      if (answer.copy) drop(http, *answer.copy);
      return *answer.error;
    }
    trimmed = std::move(answer.copy);
  }
  const auto result = [&]() -> std::variant<std::filesystem::path, ClipError> {
    // Written as it arrives into a clip file that takes its name once complete: the folder
    // and the file are made only once a clip comes.
    ClipFile file;
    const auto fetched = fetch_mp4(http, trimmed ? *trimmed : id, [&]() -> std::variant<ClipTarget, ClipError> {
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      if (ec) return ClipError{"Cannot make " + folder.string() + ": " + ec.message()};
      const std::string name = file_name(host, local_now());
      std::uint64_t n = 1;
      while (taken(numbered(folder, name, n))) ++n;
      const auto shown = numbered(folder, name, n);
      if (auto error = file.open(folder, name, shown)) return *error;
      return ClipTarget{file.fd(), shown};
    });
    if (const auto* error = std::get_if<ClipError>(&fetched)) return *error;
    // Named when the download finished.
    return file.commit(folder, file_name(host, local_now()));
  }();
  // The trimmed copy is the host's to drop once fetched, or once the save came to nothing.
  if (trimmed) drop(http, *trimmed);
  return result;
}

void drop(ClipHttp& http, const std::string& id) { http.call("DELETE", clips_path + id, ""); }

std::variant<std::filesystem::path, ClipError> fetch_edit_copy(ClipHttp& http, const std::filesystem::path& folder,
                                                               const std::string& id) {
  std::filesystem::path part, copy;
  int fd = -1;
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  const auto fetched = fetch_mp4(http, id, [&]() -> std::variant<ClipTarget, ClipError> {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return ClipError{"Cannot make " + folder.string() + ": " + ec.message()};
    const std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
    if (ec) return ClipError{"Cannot find " + folder.string() + ": " + ec.message()};
    part = resolved / (id + ".mp4.part");
    copy = resolved / (id + ".mp4");
    // A part left by an earlier run, or anything planted there, is replaced rather than
    // written through.
    ::unlink(part.c_str());
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return cannot_write(copy, errno);
    return ClipTarget{fd, copy};
  });
  const auto fail = [&](ClipError error) -> std::variant<std::filesystem::path, ClipError> {
    if (!part.empty()) ::unlink(part.c_str());
    return error;
  };
  if (const auto* error = std::get_if<ClipError>(&fetched)) return fail(*error);
  if (::fsync(fd) != 0) return fail(cannot_write(copy, errno));
  if (::close(std::exchange(fd, -1)) != 0) return fail(cannot_write(copy, errno));
  if (::rename(part.c_str(), copy.c_str()) != 0) return fail(cannot_write(copy, errno));
  return copy;
}

} // namespace kestrove_player::session_tools
