# Player and browser microphones (messages, hub, jitter buffer, playout mixer) and the
# audio source plan with its mix timeline.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

pkg_check_modules(TF_MIC_OPUS REQUIRED IMPORTED_TARGET opus)

tf_engine_library(engine_mic
  SOURCES
    ${_src}/mic_messages.cpp
    ${_src}/mic_jitter_buffer.cpp
    ${_src}/mic_hub.cpp
    ${_src}/mic_mixer.cpp
    ${_src}/audio_source_plan.cpp
    ${_src}/mix_timeline.cpp
  LIBS engine_config engine_logging macsim_CoreAudio PkgConfig::TF_MIC_OPUS Threads::Threads)

tf_add_test(test_mic_messages
  SOURCES ${_src}/tests/test_mic_messages.cpp
  LIBS engine_mic PkgConfig::TF_MIC_OPUS)
tf_add_test(test_mic_jitter_buffer
  SOURCES ${_src}/tests/test_mic_jitter_buffer.cpp
  LIBS engine_mic)
tf_add_test(test_mic_hub
  SOURCES ${_src}/tests/test_mic_hub.cpp
  LIBS engine_mic PkgConfig::TF_MIC_OPUS)
# Plays to a private PulseAudio server's null sink and records its monitor.
tf_add_test(test_mic_mixer
  SOURCES ${_src}/tests/test_mic_mixer.cpp
  LIBS engine_mic tf_pulse_session PkgConfig::TF_MIC_OPUS)
tf_add_test(test_audio_source_plan
  SOURCES ${_src}/tests/test_audio_source_plan.cpp
  LIBS engine_mic)
