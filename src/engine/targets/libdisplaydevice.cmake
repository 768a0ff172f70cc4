# The display configuration library lives in a folder of its own.
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/src/libdisplaydevice
                 ${CMAKE_CURRENT_BINARY_DIR}/libdisplaydevice)
