# The RTSP message text library lives in a folder of its own (shared with the classic player).
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/src/rtsp_message ${CMAKE_CURRENT_BINARY_DIR}/rtsp_message)
