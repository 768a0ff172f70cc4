# Display and window capture: capture sources over the screen-capture stand-in, the
# screen-capture streams and their exclusion of windows.
if(NOT TARGET PkgConfig::SWSCALE)
  pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET GLOBAL libswscale)
endif()
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)
tf_engine_library(engine_capture
  SOURCES
    ${_src}/platform/macos/cursor.cpp
    ${_src}/platform/macos/display.cpp
    ${_src}/platform/macos/sc_video.cpp
  LIBS engine_video engine_display engine_platform engine_logging
       engine_capture_policy
       macsim_ScreenCaptureKit macsim_CoreGraphics macsim_QuartzDisplayServices
       macsim_CoreMedia macsim_CoreVideo macsim_X11Support PkgConfig::SWSCALE ${CMAKE_DL_LIBS})

tf_add_test(test_capture_display
  SOURCES ${_src}/tests/test_capture_display.cpp ${_src}/tests/test_capture_cursor.cpp
  LIBS engine_capture tf_x_session)
# The capture and capture-policy libraries call each other and sit in the engine's larger
# cycle of static libraries; repeat the cycle often enough for every member to resolve.
set_property(TARGET engine_capture PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
