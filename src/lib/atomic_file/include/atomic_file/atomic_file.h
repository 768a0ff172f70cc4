#pragma once
// Replacing a file whole: the new bytes go to a temporary file of a fresh name in the same
// folder, created exclusively and never through a link, synced, and renamed over the file. A
// crash leaves the old file or the new one, never a cut one; a link planted at the temporary's
// name or at the file itself is never written through (the rename replaces a link at the file,
// not its target); the new file never has wider rights than asked for.

#include <filesystem>
#include <string_view>
#include <system_error>
#include <sys/types.h>

namespace atomic_file {

// Writes bytes as the whole of path with these permission bits. Nothing on success; on failure
// the error, the old file untouched and no temporary left behind. When given, opened says
// whether the temporary could be made (a failure after it is one of writing or replacing).
std::error_code replace(const std::filesystem::path& path, std::string_view bytes,
                        mode_t mode = 0600, bool* opened = nullptr);

// The permission bits of the file at path (not through a link), or fallback when there is none.
mode_t mode_of(const std::filesystem::path& path, mode_t fallback);

// Opens path for writing in place (a log: flags such as O_CREAT, O_APPEND, O_TRUNC), never
// through a link planted at its name, which would write into or cut whatever file it names: the
// link goes and a file of our own takes its place. The descriptor, or -1 with errno.
int open_not_through_link(const std::filesystem::path& path, int flags, mode_t mode);

} // namespace atomic_file
