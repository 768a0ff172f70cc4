#pragma once
// Test helpers: a scratch folder and the openssl command-line tool as an independent
// reference for the crypto helpers.

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test {

class scratch_dir_t {
public:
  scratch_dir_t() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tf-h8-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~scratch_dir_t() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  scratch_dir_t(const scratch_dir_t&) = delete;
  scratch_dir_t& operator=(const scratch_dir_t&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

inline void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream out{path, std::ios::binary | std::ios::trunc};
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in{path, std::ios::binary};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct run_result_t {
  int status = -1; // exit code, -1 when the command did not run or end normally
  std::string out; // standard output
};

// Runs a shell command line; standard error is left to the test's own.
inline run_result_t run(const std::string& command) {
  run_result_t result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    return result;
  }
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) {
    result.out.append(buf.data(), n);
  }
  const int status = ::pclose(pipe);
  if (status != -1 && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

template <class Bytes> std::string to_hex(const Bytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    const auto v = static_cast<std::uint8_t>(b);
    out.push_back(digits[v >> 4]);
    out.push_back(digits[v & 0xF]);
  }
  return out;
}

inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string{hex.substr(i, 2)}, nullptr, 16)));
  }
  return out;
}

// Fixed-seed bytes, so that a failure can be reproduced.
inline std::string seeded_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen{seed};
  std::string out(n, '\0');
  for (auto& c : out) {
    c = static_cast<char>(gen() & 0xFF);
  }
  return out;
}

} // namespace test
