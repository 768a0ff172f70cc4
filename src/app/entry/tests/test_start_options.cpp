// Start options from the command line, and the process preparation.

#include "entry/entry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(StartOptions, BackgroundAndTheFirstLinkAreTakenExactly) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
    bool background;
  };
  const Case cases[] = {
      {{"/app"}, {}, false},
      {{"/app", "--background"}, {}, true},
      {{"/app", "--background=1"}, {}, false},
      {{"/app", "--Background"}, {}, false},
      {{"/app", "-background"}, {}, false},
      {{"--background", "x"}, {}, true}, // the program path counts for --background
      {{"/app", "--background", "tallowfen://join/a"}, "tallowfen://join/a", true},
      {{"/app", "tallowfen:x", "--background"}, "tallowfen:x", true},
      {{"/app", "https://a.example/x", "tallowfen://b"}, "https://a.example/x", false},
      {{"https://prog", "--x"}, {}, false}, // never the program path
      {{"/app", "http://a.example", "HTTPS://b.example", "Tallowfen://c", "tallowfen"}, {}, false},
      {{"/app", "ftp://a", "tallowfen:"}, "tallowfen:", false},
  };
  for (const auto& c : cases) {
    const auto options = entry::read_start_options(c.args);
    EXPECT_EQ(options.initial_link, c.link) << c.args.back();
    EXPECT_EQ(options.background, c.background) << c.args.back();
  }
}

TEST(StartArguments, HelpAnswersAndAnyOtherOptionIsRefused) {
  using entry::StartAction;
  const struct {
    std::vector<std::string> args;
    StartAction action;
    std::string refused; // the option named in the refusal
  } cases[] = {
      {{"/app"}, StartAction::run, ""},
      {{}, StartAction::run, ""},
      {{"/app", "--background"}, StartAction::run, ""},
      {{"/app", "--background", "tallowfen://join/a", "https://a.example/x"}, StartAction::run, ""},
      {{"/app", "other", "http://a.example", ""}, StartAction::run, ""}, // not options: ignored
      {{"--help"}, StartAction::run, ""}, // never the program path
      {{"/app", "--help"}, StartAction::usage, ""},
      {{"/app", "-h"}, StartAction::usage, ""},
      {{"/app", "tallowfen://join/a", "--background", "--help"}, StartAction::usage, ""},
      {{"/app", "--help", "--bogus"}, StartAction::usage, ""},
      {{"/app", "--bogus"}, StartAction::refused, "--bogus"},
      {{"/app", "--bogus", "--help"}, StartAction::refused, "--bogus"},
      {{"/app", "--background=1"}, StartAction::refused, "--background=1"},
      {{"/app", "--Background"}, StartAction::refused, "--Background"},
      {{"/app", "-background"}, StartAction::refused, "-background"},
      {{"/app", "--HELP"}, StartAction::refused, "--HELP"},
      {{"/app", "tallowfen://join/a", "-"}, StartAction::refused, "-"},
      {{"/app", "--"}, StartAction::refused, "--"},
  };
  for (const auto& c : cases) {
    const std::string name = c.args.empty() ? "(none)" : c.args.back();
    const auto check = entry::check_start_arguments(c.args);
    EXPECT_EQ(check.action, c.action) << name;
    switch (c.action) {
    case StartAction::run:
      EXPECT_EQ(check.text, "") << name;
      break;
    case StartAction::usage:
      EXPECT_EQ(check.text.rfind("Usage: app [--background] [LINK]\n", 0), 0u) << check.text;
      EXPECT_NE(check.text.find("--background"), std::string::npos) << check.text;
      break;
    case StartAction::refused:
      EXPECT_EQ(check.text, "app: unknown option '" + c.refused + "' (try --help)\n") << name;
      break;
    }
  }
}

TEST(ProcessPreparation, ClosedStandardDescriptorsReopenAndSigpipeIsIgnored) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(0);
    ::close(2);
    entry::prepare_process();
    int failures = 0;
    for (int fd : {0, 1, 2}) {
      failures += ::fcntl(fd, F_GETFD) == -1;
    }
    struct sigaction action {};
    ::sigaction(SIGPIPE, nullptr, &action);
    failures += action.sa_handler != SIG_IGN;
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof(name));
    failures += std::string{name} != "main";
    // A write to a pipe without a reader fails instead of ending the process.
    int fds[2];
    ::pipe(fds);
    ::close(fds[0]);
    failures += ::write(fds[1], "x", 1) != -1;
    ::_exit(failures);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
