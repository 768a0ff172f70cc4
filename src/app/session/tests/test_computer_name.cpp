// This computer's name as hosts see it: the environment, the system's configuration tool (a
// script of the test's own, or the stand-in program), the host name variable, "Kestrove".

#include "session/sessions.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <unistd.h>

namespace {

void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(ComputerName, TheFirstNameThatIsNotBlank) {
  test::temp_dir_t tools;
  const auto scutil = tools.path() / "scutil";
  struct case_t {
    std::optional<std::string> computername;
    std::string scutil_script; // "" for the stand-in program itself
    std::optional<std::string> hostname;
    std::string expected;
  };
  const std::string fails = "#!/bin/sh\necho Studio\nexit 1\n";
  const std::string studio = "#!/bin/sh\n[ \"$1 $2\" = \"--get ComputerName\" ] || exit 2\necho '  Studio '\n";
  const std::string blank = "#!/bin/sh\necho '   '\n";
  const std::vector<case_t> cases{
      {" Fen's Mac\t", studio, "box", "Fen's Mac"},
      {"   ", studio, "box", "Studio"},
      {std::nullopt, blank, " box ", "box"},
      {"  ", fails, std::nullopt, "Kestrove"},
      {std::nullopt, fails, "", "Kestrove"},
  };
  ::setenv("TALLOWFEN_MACSIM_TOOLS_DIR", tools.path().c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::ofstream(scutil) << c.scutil_script;
    std::filesystem::permissions(scutil, std::filesystem::perms::owner_all);
    set_or_unset("COMPUTERNAME", c.computername);
    set_or_unset("HOSTNAME", c.hostname);
    EXPECT_EQ(session::computer_name(), c.expected);
  }
  // The stand-in program answers the host name.
  ::unsetenv("TALLOWFEN_MACSIM_TOOLS_DIR");
  ::unsetenv("COMPUTERNAME");
  ::setenv("HOSTNAME", "not-this", 1);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(session::computer_name(), host);
}

} // namespace
