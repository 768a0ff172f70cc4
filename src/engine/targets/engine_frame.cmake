# The process frame: globals, entry, signal hand-over, forced exit, and the placeholders
# of the services that later modules replace.
set(TF_SUPPORT_URL "https://kestrove.invalid/support" CACHE STRING "Support page logged at start")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/version.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/version.h @ONLY)

set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_globals
  SOURCES ${_src}/globals.cpp
  LIBS engine_util engine_platform)

tf_engine_library(engine_placeholders
  SOURCES
    ${_src}/coach.cpp
    ${_src}/rewind_track.cpp
    ${_src}/webrtc_viewer.cpp
  LIBS engine_globals engine_config engine_app_lease engine_input)

tf_engine_library(engine_entry
  SOURCES
    ${_src}/entry_handler.cpp
    ${_src}/forced_exit.cpp
    ${_src}/signal_thread.cpp
  LIBS engine_placeholders engine_process engine_host engine_httpcommon engine_display engine_config
       engine_network engine_logging engine_platform)
target_include_directories(engine_entry PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)

add_executable(tallowfen-engine ${_src}/main.cpp)
target_link_libraries(tallowfen-engine PRIVATE engine_entry engine_rtsp engine_stream reed_solomon engine_placeholders engine_input engine_video
  engine_nvhttp engine_confighttp engine_audio engine_video_pipeline)
tf_warnings(tallowfen-engine)
set_target_properties(tallowfen-engine PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TF_BUNDLE_DIR}/MacOS)

tf_add_test(test_engine_frame
  SOURCES
    ${_src}/tests/test_forced_exit.cpp
    ${_src}/tests/test_entry_handler.cpp
  LIBS engine_entry)

tf_add_test(test_engine_e2e
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_engine_process.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/child_process.cpp
  LIBS Threads::Threads)
if(TF_BUILD_TESTS)
  target_compile_definitions(test_engine_e2e PRIVATE
    TF_ENGINE_PATH="$<TARGET_FILE:tallowfen-engine>")
  add_dependencies(test_engine_e2e tallowfen-engine)
endif()
