#include "libproc/libproc.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string proc_file(int pid, const char* name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

// Seconds since the epoch at which the machine booted.
bool boot_time(std::uint64_t& seconds) {
  std::ifstream in{"/proc/stat"};
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("btime ", 0) == 0) {
      seconds = std::stoull(line.substr(6));
      return true;
    }
  }
  return false;
}

struct stat_fields_t {
  std::string comm;
  char state = '?';
  std::uint32_t ppid = 0;
  std::uint32_t pgid = 0;
  std::int32_t nice = 0;
  std::uint64_t start_ticks = 0;
};

bool read_stat(int pid, stat_fields_t& out) {
  std::ifstream in{proc_file(pid, "stat")};
  std::string text;
  if (!std::getline(in, text)) {
    return false;
  }
  // The command name is in parentheses and may itself hold spaces and parentheses.
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    return false;
  }
  out.comm = text.substr(open + 1, close - open - 1);
  std::istringstream rest{text.substr(close + 1)};
  // Fields after the name, numbered as in proc(5) from 3 (state).
  std::string field;
  for (int index = 3; index <= 22 && rest >> field; ++index) {
    try {
      switch (index) {
      case 3:
        out.state = field.empty() ? '?' : field[0];
        break;
      case 4:
        out.ppid = static_cast<std::uint32_t>(std::stoul(field));
        break;
      case 5:
        out.pgid = static_cast<std::uint32_t>(std::stoul(field));
        break;
      case 19:
        out.nice = static_cast<std::int32_t>(std::stol(field));
        break;
      case 22:
        out.start_ticks = std::stoull(field);
        return true;
      default:
        break;
      }
    } catch (...) {
      return false;
    }
  }
  return false;
}

struct ids_t {
  std::uint32_t real = 0;
  std::uint32_t effective = 0;
  std::uint32_t saved = 0;
};

// The "Uid:" or "Gid:" line of /proc/<pid>/status. The folder's owner is no substitute: it
// is the effective user only (root's for a process that may not be dumped), never the real one.
bool read_ids(int pid, const char* key, ids_t& out) {
  std::ifstream in{proc_file(pid, "status")};
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) {
      std::istringstream fields{line.substr(std::strlen(key))};
      return static_cast<bool>(fields >> out.real >> out.effective >> out.saved);
    }
  }
  return false;
}

} // namespace

int proc_pidinfo(int pid, int flavor, std::uint64_t /*arg*/, void* buffer, int buffersize) {
  if (flavor != PROC_PIDTBSDINFO || buffer == nullptr || pid <= 0 ||
      buffersize < static_cast<int>(sizeof(proc_bsdinfo))) {
    errno = EINVAL;
    return 0;
  }
  stat_fields_t fields;
  std::uint64_t boot = 0;
  struct stat owner {};
  if (!read_stat(pid, fields) || !boot_time(boot) ||
      ::stat(proc_file(pid, "").c_str(), &owner) != 0) {
    errno = ESRCH;
    return 0;
  }
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) {
    errno = EINVAL;
    return 0;
  }
  const auto hz = static_cast<std::uint64_t>(ticks_per_second);

  proc_bsdinfo info{};
  info.pbi_pid = static_cast<std::uint32_t>(pid);
  info.pbi_ppid = fields.ppid;
  info.pbi_pgid = fields.pgid;
  ids_t uids{owner.st_uid, owner.st_uid, owner.st_uid};
  ids_t gids{owner.st_gid, owner.st_gid, owner.st_gid};
  read_ids(pid, "Uid:", uids);
  read_ids(pid, "Gid:", gids);
  info.pbi_uid = uids.effective;
  info.pbi_ruid = uids.real;
  info.pbi_svuid = uids.saved;
  info.pbi_gid = gids.effective;
  info.pbi_rgid = gids.real;
  info.pbi_svgid = gids.saved;
  info.pbi_nice = fields.nice;
  info.pbi_status = fields.state == 'Z' ? 5 : 2; // zombie or running
  std::strncpy(info.pbi_comm, fields.comm.c_str(), sizeof(info.pbi_comm) - 1);
  std::strncpy(info.pbi_name, fields.comm.c_str(), sizeof(info.pbi_name) - 1);
  info.pbi_start_tvsec = boot + fields.start_ticks / hz;
  info.pbi_start_tvusec = (fields.start_ticks % hz) * (1000000 / hz);
  std::memcpy(buffer, &info, sizeof(info));
  return static_cast<int>(sizeof(info));
}

int proc_pidpath(int pid, void* buffer, std::uint32_t buffersize) {
  if (pid <= 0 || buffer == nullptr || buffersize == 0) {
    errno = EINVAL;
    return 0;
  }
  auto* out = static_cast<char*>(buffer);
  const auto length = ::readlink(proc_file(pid, "exe").c_str(), out, buffersize - 1);
  if (length <= 0) {
    errno = ESRCH;
    return 0;
  }
  out[length] = '\0';
  return static_cast<int>(length);
}

int proc_listallpids(void* buffer, int buffersize) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return 0;
  }
  std::vector<int> pids;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && pid > 0) {
      pids.push_back(static_cast<int>(pid));
    }
  }
  ::closedir(proc);
  if (buffer == nullptr) {
    return static_cast<int>(pids.size());
  }
  const auto room = static_cast<std::size_t>(buffersize < 0 ? 0 : buffersize) / sizeof(int);
  const auto count = std::min(room, pids.size());
  std::memcpy(buffer, pids.data(), count * sizeof(int));
  return static_cast<int>(count);
}
