# The Reed-Solomon codec lives in a folder of its own (shared with the classic player).
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/src/reed_solomon ${CMAKE_CURRENT_BINARY_DIR}/reed_solomon)
