# Host sound: the Opus layouts and encode thread, the capture loop and the shared audio
# context, and the macOS audio control with its system tap and microphone sources.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)

tf_engine_library(engine_audio
  SOURCES
    ${_src}/audio_config.cpp
    ${_src}/audio_capture.cpp
    ${_src}/platform/macos/audio_control.cpp
    ${_src}/platform/macos/audio_tap.cpp
    ${_src}/platform/macos/microphone.cpp
  LIBS engine_globals engine_config engine_logging engine_platform macsim_CoreAudio
       macsim_AVFoundation macsim_Foundation PkgConfig::OPUS Threads::Threads)

if(TF_BUILD_TESTS)
  pkg_check_modules(TF_AUDIO_TEST_AV REQUIRED IMPORTED_TARGET libavcodec libavutil)
endif()
tf_add_test(test_audio_config
  SOURCES ${_src}/tests/test_audio_config.cpp
  LIBS engine_audio PkgConfig::TF_AUDIO_TEST_AV)
tf_add_test(test_audio_capture
  SOURCES ${_src}/tests/test_audio_capture.cpp
  LIBS engine_audio)
# A private PulseAudio server per test.
tf_add_test(test_audio_platform
  SOURCES ${_src}/tests/test_audio_platform.cpp
  LIBS engine_audio tf_pulse_session)
