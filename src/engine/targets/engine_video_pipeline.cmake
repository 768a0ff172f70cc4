# The capture pipeline: shared capture threads, each consumer's encode loop, the
# synchronous mode, the per-consumer capture entry and encoder probing; and the video
# status that the host service reports.
set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

tf_engine_library(engine_video_status
  SOURCES ${_src}/video_status.cpp
  LIBS engine_capture_policy)

tf_engine_library(engine_video_pipeline
  SOURCES
    ${_src}/video_capture.cpp
    ${_src}/video_capture_sync.cpp
    ${_src}/video_capture_thread.cpp
    ${_src}/video_encode_loop.cpp
    ${_src}/video_probe.cpp
  LIBS engine_video engine_video_status engine_capture_policy engine_player_link engine_display
       engine_globals engine_config engine_logging engine_platform engine_util)

# Capture sources of the test's own stand in for the platform's displays.
tf_add_test(test_video_pipeline
  SOURCES
    ${_src}/tests/test_video_pipeline_encode_loop.cpp
    ${_src}/tests/test_video_pipeline_capture.cpp
    ${_src}/tests/video_pipeline_test_support.cpp
    ${_src}/tests/video_test_support.cpp
  LIBS engine_video_pipeline)

# The same pipeline over the real capture sources (X desktop and synthetic display): this
# target must not link the fake sources above.
tf_add_test(test_video_pipeline_real
  SOURCES
    ${_src}/tests/test_video_pipeline_real.cpp
    ${_src}/tests/video_pipeline_test_support.cpp
    ${_src}/tests/video_test_support.cpp
  LIBS engine_video_pipeline engine_capture tf_x_session PkgConfig::AVCODEC)
