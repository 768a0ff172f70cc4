#pragma once
// Linux stand-in for libproc: what a process is (its BSD task record with the start
// time) and where its executable lies, read from /proc.

#include <cstdint>

inline constexpr int PROC_PIDTBSDINFO = 3;
inline constexpr int PROC_PIDPATHINFO_MAXSIZE = 4096;
inline constexpr int MAXCOMLEN = 16;

struct proc_bsdinfo {
  std::uint32_t pbi_flags;
  std::uint32_t pbi_status;
  std::uint32_t pbi_xstatus;
  std::uint32_t pbi_pid;
  std::uint32_t pbi_ppid;
  std::uint32_t pbi_uid;
  std::uint32_t pbi_gid;
  std::uint32_t pbi_ruid;
  std::uint32_t pbi_rgid;
  std::uint32_t pbi_svuid;
  std::uint32_t pbi_svgid;
  std::uint32_t rfu_1;
  char pbi_comm[MAXCOMLEN];
  char pbi_name[2 * MAXCOMLEN];
  std::uint32_t pbi_nfiles;
  std::uint32_t pbi_pgid;
  std::uint32_t pbi_pjobc;
  std::uint32_t e_tdev;
  std::uint32_t e_tpgid;
  std::int32_t pbi_nice;
  std::uint64_t pbi_start_tvsec;
  std::uint64_t pbi_start_tvusec;
};

// Fills `buffer` with the record of `flavor` for `pid`; the number of bytes written, 0
// (errno set) when the process does not exist or the flavour or buffer does not fit.
int proc_pidinfo(int pid, int flavor, std::uint64_t arg, void* buffer, int buffersize);
// The ids of every process: with a null buffer the count (to size one), else the ids written
// into `buffer` (at most buffersize bytes) and their count.
int proc_listallpids(void* buffer, int buffersize);
// Writes the executable's path (NUL-terminated); its length, 0 on failure.
int proc_pidpath(int pid, void* buffer, std::uint32_t buffersize);
