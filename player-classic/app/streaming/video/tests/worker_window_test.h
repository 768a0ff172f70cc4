#pragma once
// What the renderer tests that draw into a window share: a private X server, a window of the
// Metal stand-in's GL worker the size the renderers draw into, the active session whose overlay
// manager the renderers read, and SDL's log lines kept for render_support::logHas.

#include "render_support.h"
#include "streaming/session.h"
#include "x_session.h"

#include <Metal/macsim_gl_worker.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace render_support {

class WorkerWindowTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_X.ok()) << m_X.error();
    m_X.use_as_default();
    setenv("SDL_VIDEODRIVER", "x11", 1);
    std::string error;
    m_Worker = macsim::mtl::shared_worker(&error);
    ASSERT_NE(m_Worker, nullptr) << error;
    m_Worker->run([&] { m_Window = m_Worker->create_window("renderer test", kWindowWidth, kWindowHeight); });
    ASSERT_NE(m_Window, nullptr);
    Session::s_ActiveSession = &m_Session;
    clearLog();
    SDL_LogGetOutputFunction(&m_OldLog, &m_OldLogData);
    SDL_LogSetOutputFunction(captureLog, nullptr);
  }

  // A case lets go of its renderer first.
  void TearDown() override {
    SDL_LogSetOutputFunction(m_OldLog, m_OldLogData);
    m_Session.getOverlayManager().setOverlayRenderer(nullptr);
    Session::s_ActiveSession = nullptr;
    if (m_Worker != nullptr && m_Window != nullptr) {
      m_Worker->run([&] { m_Worker->destroy_window(m_Window); });
    }
    m_Worker.reset();
  }

  tf::testsupport::x_session_t m_X{{.width = 1024, .height = 768, .window_manager = false}};
  const macsim::mtl::workers_ended_guard_t m_WorkersEnded;
  std::shared_ptr<macsim::mtl::worker_t> m_Worker;
  void* m_Window = nullptr;
  Session m_Session;

private:
  SDL_LogOutputFunction m_OldLog = nullptr;
  void* m_OldLogData = nullptr;
};

} // namespace render_support
