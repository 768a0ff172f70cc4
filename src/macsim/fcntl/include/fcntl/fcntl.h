#pragma once
// File controls of macOS that Linux lacks. macOS code calls fcntl(fd, F_FULLFSYNC); here the
// call is macsim_fcntl(fd, F_FULLFSYNC), since the system's variadic fcntl cannot be
// overloaded.

// Flushes the file's data and metadata, through the drive's own cache, to stable storage.
inline constexpr int F_FULLFSYNC = 51;

// 0 on success; -1 with errno set on failure, EINTR included when a signal interrupted the
// flush (the caller repeats the call). Backed by fsync, which on Linux also flushes the
// drive's cache. A command other than those above: -1 with EINVAL.
int macsim_fcntl(int fd, int cmd);
