# Reliable-UDP transport library (its own folder, CMakeLists and tests).
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/src/enet ${CMAKE_CURRENT_BINARY_DIR}/enet)
