#pragma once
// Whole-file reading and writing and folder creation.

#include <string>
#include <string_view>

namespace file_handler {

// The parent of path after its trailing "/" are removed: "/a/b/" and "/a/b" give "/a";
// a single name, and "/" alone, give "".
std::string get_parent_directory(const std::string& path);

// True when anything already exists at path, or once the folder and its missing parents
// have been created; false when the path cannot be examined or created.
bool make_directory(const std::string& path);

// The whole content as bytes; "" when the file is missing (logged at debug) or unreadable.
std::string read_file(const std::string& path);

// Creates or truncates path and writes content as bytes. -1 when the file cannot be
// opened or the content cannot be written in full, 0 otherwise.
int write_file(const std::string& path, std::string_view content);

// Writes all of text to fd, again after an interrupted write; false on any other failure.
bool write_all(int fd, std::string_view text);

// Replaces path whole with content, through a temporary of a fresh name beside it (created
// exclusively, never through a link, synced, renamed over path) with exactly the given
// permission bits: a crash never leaves a cut file and a planted link is never written
// through. "" on success, else the reason; on failure the old file is left as it was.
std::string write_file_atomic(const std::string& path, std::string_view content,
                              unsigned mode = 0644);

// The same, keeping the rights of the file it replaces (default_mode for a new one).
std::string replace_file(const std::string& path, std::string_view content,
                         unsigned default_mode = 0644);

} // namespace file_handler
