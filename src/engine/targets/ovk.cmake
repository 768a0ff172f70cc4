# The virtual input device library lives in a folder of its own with its own CMakeLists.
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/src/ovk ${CMAKE_CURRENT_BINARY_DIR}/ovk)
