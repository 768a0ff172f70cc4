#pragma once
// Sends this process's standard output to a file until stopped, for the tests of the status
// writer and the launcher.

#include "support.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

class StdoutCapture {
public:
  StdoutCapture()
  {
    std::fflush(stdout);
    m_Saved = dup(1);
    const int fd = open(m_Dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  ~StdoutCapture() { stop(); }

  // The file the output goes to, readable while capturing.
  std::string path() const { return m_Dir.file("stdout"); }

  // Restores standard output and returns what was written.
  std::string stop()
  {
    if (m_Saved >= 0) {
      std::fflush(stdout);
      dup2(m_Saved, 1);
      close(m_Saved);
      m_Saved = -1;
      m_Text = tp_test::readFile(m_Dir.file("stdout"));
    }
    return m_Text;
  }

private:
  tp_test::TempDir m_Dir;
  int m_Saved = -1;
  std::string m_Text;
};
