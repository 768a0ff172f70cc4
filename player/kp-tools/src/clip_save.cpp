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

bool write_all(int fd, const std::string& bytes) {
  const char* at = bytes.data();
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

// Writes the bytes to a new file at path; on failure nothing is left there and errno tells why.
// A link planted at path is not followed, so nothing outside the folder is written.
bool write_new(const std::filesystem::path& path, const std::string& bytes, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, 0666);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(path.c_str());
    errno = error;
  }
  return ok;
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

// The clip as an unnamed file of the folder, linked under the first free name from n on once
// it is complete: nothing shows in the folder before that, and nothing at all after a failure.
// None (errno set) when the file system has no unnamed files.
std::optional<std::variant<std::filesystem::path, ClipError>>
write_unnamed(const std::filesystem::path& folder, const std::string& name, std::uint64_t n,
              const std::string& bytes) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (no_unnamed_files(errno)) return std::nullopt;
    return cannot_write(numbered(folder, name, n), errno);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) return cannot_write(numbered(folder, name, n), errno);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (;; ++n) {
    const std::filesystem::path path = numbered(folder, name, n);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return path;
    if (errno != EEXIST) return cannot_write(path, errno);
  }
}

// Writes the clip so that a reader never sees a partial clip, a failure leaves nothing behind,
// and two saves in the same second never take the same name: as an unnamed file linked in
// when complete or, where the file system has none, under a hidden temporary name that is
// moved onto the first free name without replacing anything.
std::variant<std::filesystem::path, ClipError> write_clip(const std::filesystem::path& folder,
                                                          const std::string& name, const std::string& bytes) {
  std::uint64_t free_n = 1;
  while (taken(numbered(folder, name, free_n))) ++free_n;
  if (auto written = write_unnamed(folder, name, free_n, bytes)) return *written;

  std::filesystem::path temporary;
  for (int attempt = 0;; ++attempt) {
    temporary = folder / ("." + name + "." + random_tag() + ".part");
    if (write_new(temporary, bytes, O_EXCL)) break;
    if (errno != EEXIST || attempt == 8) return cannot_write(numbered(folder, name, free_n), errno);
  }
  for (std::uint64_t n = free_n;; ++n) {
    const std::filesystem::path path = numbered(folder, name, n);
    if (move_into_free(temporary, path)) return path;
    if (errno == EEXIST) continue;
    const int error = errno;
    ::unlink(temporary.c_str());
    return cannot_write(path, error);
  }
}

std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

} // namespace

std::variant<std::string, ClipError> fetch_mp4(ClipHttp& http, const std::string& id) {
  auto reply = http.call("GET", clips_path + id + ".mp4", "");
  if (!reply.ok) return ClipError{std::move(reply.text)};
  if (reply.status == 200 && reply.text.size() > 8) return std::move(reply.text);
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
    auto fetched = fetch_mp4(http, trimmed ? *trimmed : id);
    if (auto* error = std::get_if<ClipError>(&fetched)) return *error;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return ClipError{"Cannot make " + folder.string() + ": " + ec.message()};
    return write_clip(folder, file_name(host, local_now()), std::get<std::string>(fetched));
  }();
  // The trimmed copy is the host's to drop once fetched, or once the save came to nothing.
  if (trimmed) drop(http, *trimmed);
  return result;
}

void drop(ClipHttp& http, const std::string& id) { http.call("DELETE", clips_path + id, ""); }

std::variant<std::filesystem::path, ClipError> write_edit_copy(const std::filesystem::path& folder,
                                                               const std::string& id, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ClipError{"Cannot make " + folder.string() + ": " + ec.message()};
  const std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
  if (ec) return ClipError{"Cannot find " + folder.string() + ": " + ec.message()};
  const std::filesystem::path part = resolved / (id + ".mp4.part");
  const std::filesystem::path copy = resolved / (id + ".mp4");
  // A part left by an earlier run, or anything planted there, is replaced rather than written through.
  ::unlink(part.c_str());
  if (!write_new(part, bytes, O_EXCL)) return cannot_write(copy, errno);
  if (::rename(part.c_str(), copy.c_str()) != 0) {
    const int error = errno;
    ::unlink(part.c_str());
    return cannot_write(copy, error);
  }
  return copy;
}

} // namespace kestrove_player::session_tools
