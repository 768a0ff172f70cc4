# What capture captures and how its pictures map to the desktop: capture source selection,
# touch ports, the window list and window policy, and keeping the desktop app's windows
# out of capture. Opening displays belongs to engine_capture (linked when it exists).
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_capture_policy
  SOURCES
    ${_src}/touch_port.cpp
    ${_src}/capture_exclusion.cpp
    ${_src}/capture_exclusion_state.cpp
    ${_src}/capture_exclusion_sck.cpp
    ${_src}/video_capture_source.cpp
    ${_src}/cursor_channel.cpp
    ${_src}/platform/macos/window_list.cpp
    ${_src}/platform/macos/window_sources.cpp
    ${_src}/platform/macos/window_confinement.cpp
  LIBS engine_logging engine_config engine_display
       macsim_CoreGraphics macsim_AppKit macsim_libproc macsim_TCC
       nlohmann_json::nlohmann_json
       engine_capture)

tf_add_test(test_engine_capture_policy
  SOURCES
    ${_src}/tests/test_touch_port.cpp
    ${_src}/tests/test_capture_source.cpp
    ${_src}/tests/test_capture_exclusion.cpp
  LIBS engine_capture_policy)

if(TF_BUILD_TESTS)
  find_package(X11 REQUIRED)
  add_executable(tf_window_helper ${_src}/tests/window_helper_main.cpp)
  target_link_libraries(tf_window_helper PRIVATE X11::X11)
endif()

tf_add_test(test_engine_window_policy
  SOURCES ${_src}/tests/test_window_policy.cpp
  LIBS engine_capture_policy)

tf_add_test(test_engine_window_list
  SOURCES ${_src}/tests/test_window_list.cpp
  LIBS engine_capture_policy tf_x_session)
if(TF_BUILD_TESTS)
  add_dependencies(test_engine_window_list tf_window_helper)
  target_compile_definitions(test_engine_window_list PRIVATE
    TF_WINDOW_HELPER="$<TARGET_FILE:tf_window_helper>")
endif()
