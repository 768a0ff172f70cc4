// Files saved into Downloads: owner-only, never over another file, numbered names up to 99,
// and the texts and log line of each failure.

#include "shell/downloads.h"

#include "child_process.h"
#include "logging/logging.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using nlohmann::json;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

json saved(const std::variant<json, std::string>& outcome) {
  return std::holds_alternative<json>(outcome) ? std::get<json>(outcome)
                                               : json("! " + std::get<std::string>(outcome));
}

class Downloads : public ::testing::Test {
protected:
  void SetUp() override {
    logging::Settings settings;
    settings.to_stdout = false;
    settings.file_path = (m_dir.path() / "app.log").string();
    ASSERT_EQ(logging::configure(settings), "");
  }
  void TearDown() override { logging::reset(); }
  std::filesystem::path folder() const { return m_dir.path() / "Down" / "loads"; }
  std::string log_text() const { return read_file(m_dir.path() / "app.log"); }

  test::temp_dir_t m_dir;
};

TEST_F(Downloads, OwnerOnlyFilesUnderTheFirstFreeName) {
  // A permissive process mask must not open the file to others.
  const auto previous = ::umask(0);
  struct case_t {
    std::string name;
    std::string bytes;
    std::string file;
  };
  const std::vector<case_t> cases{
      {"export.json", "{}", "export.json"},         {"export.json", "[1]", "export (2).json"},
      {"export.json", "", "export (3).json"},       {"codes", "a\nb\n", "codes"},
      {"codes", "c", "codes (2)"},                  {"archive.tar.gz", "x", "archive.tar.gz"},
      {"archive.tar.gz", "y", "archive.tar (2).gz"}, {"caf\u00e9 #1.txt", "z", "caf\u00e9 #1.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " -> " + c.file);
    const auto path = folder() / c.file;
    EXPECT_EQ(saved(shell::save_into(folder(), c.name, c.bytes)),
              (json{{"file", c.file}, {"path", path.string()}}));
    EXPECT_EQ(read_file(path), c.bytes);
    EXPECT_EQ(mode_of(path), 0600u);
  }
  ::umask(previous);
  // The earlier files kept their bytes.
  EXPECT_EQ(read_file(folder() / "export.json"), "{}");
  EXPECT_EQ(read_file(folder() / "codes"), "a\nb\n");
}

TEST_F(Downloads, NinetyNineNamesThenAClearRefusal) {
  std::filesystem::create_directories(folder());
  std::ofstream(folder() / "codes.txt") << "first";
  for (int n = 2; n <= 98; ++n) {
    std::ofstream(folder() / ("codes (" + std::to_string(n) + ").txt")) << n;
  }
  EXPECT_EQ(saved(shell::save_into(folder(), "codes.txt", "last"))["file"], "codes (99).txt");
  EXPECT_EQ(saved(shell::save_into(folder(), "codes.txt", "more")),
            "! Couldn\u2019t save codes.txt in Downloads.");
  EXPECT_FALSE(std::filesystem::exists(folder() / "codes (100).txt"));
  EXPECT_EQ(read_file(folder() / "codes.txt"), "first");
  EXPECT_EQ(read_file(folder() / "codes (99).txt"), "last");
  EXPECT_NE(log_text().find("[tallowfen_app_lib::shell][WARN] saving codes.txt in " +
                            folder().string() + ": too many files named codes.txt"),
            std::string::npos)
      << log_text();
}

TEST_F(Downloads, NoFolderOrOneThatCannotBeMade) {
  EXPECT_EQ(saved(shell::save_into(std::nullopt, "a.txt", "x")),
            "! Couldn\u2019t find your Downloads folder.");
  // A file where the folder should be.
  std::ofstream(m_dir.path() / "Down") << "in the way";
  EXPECT_EQ(saved(shell::save_into(folder(), "a.txt", "x")), "! Couldn\u2019t save a.txt in Downloads.");
  EXPECT_NE(log_text().find("saving a.txt in " + folder().string() + ": "), std::string::npos)
      << log_text();
}

TEST_F(Downloads, AFileThatCannotBeWrittenWhollyIsNotLeftBehind) {
  // Files larger than 16 bytes cannot be written by this process.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  rlimit small = previous;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto outcome = shell::save_into(folder(), "big.bin", std::string(4096, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  EXPECT_EQ(saved(outcome), "! Couldn\u2019t save big.bin in Downloads.");
  EXPECT_FALSE(std::filesystem::exists(folder() / "big.bin"));
}

TEST_F(Downloads, TheFolderIsTheXdgDownloadFolderElseDownloadsAtHome) {
  // GLib reads the user folders once per process: set before the first look.
  const auto home = m_dir.path() / "home";
  std::filesystem::create_directories(home / "config");
  std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  EXPECT_EQ(shell::downloads_dir(), std::optional{home / "Fetched"});
}

TEST_F(Downloads, WithoutAnXdgEntryDownloadsInTheHomeFolder) {
  const auto home = m_dir.path() / "home";
  std::filesystem::create_directories(home / "config");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  EXPECT_EQ(shell::downloads_dir(), std::optional{home / "Downloads"});
}

} // namespace
