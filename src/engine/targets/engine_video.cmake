# The video encoder layer: the parameter-set library in a folder of its own, then the
# encoder table, encode sessions, colour space and the native encoder's platform files.
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/src/cbs ${CMAKE_CURRENT_BINARY_DIR}/cbs)

if(NOT TARGET PkgConfig::AVCODEC)
  pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET GLOBAL libavcodec)
endif()
if(NOT TARGET PkgConfig::SWSCALE)
  pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET GLOBAL libswscale)
endif()

set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src)
tf_engine_library(engine_video
  SOURCES
    ${_src}/video.cpp
    ${_src}/video_colorspace.cpp
    ${_src}/video_encoder.cpp
    ${_src}/video_encoder_avcodec.cpp
    ${_src}/video_encoder_vt.cpp
    ${_src}/video_sw_device.cpp
    ${_src}/platform/macos/nv12_zero_device.cpp
    ${_src}/platform/macos/vt_encoder.cpp
  LIBS cbs engine_config engine_logging engine_util
       macsim_VideoToolbox macsim_CoreMedia macsim_CoreVideo macsim_CoreFoundation
       PkgConfig::AVCODEC PkgConfig::SWSCALE PkgConfig::AVUTIL)

tf_add_test(test_engine_video
  SOURCES
    ${_src}/tests/test_video_avcodec_session.cpp
    ${_src}/tests/test_video_colorspace.cpp
    ${_src}/tests/test_video_encoder_table.cpp
    ${_src}/tests/test_video_native_session.cpp
    ${_src}/tests/test_vt_encoder.cpp
    ${_src}/tests/video_test_support.cpp
  LIBS engine_video)
