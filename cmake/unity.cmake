# Every target compiles its sources in batches (unity builds): the headers and template code
# its files share are then compiled once per batch rather than once per file, which is most of
# what a sanitized build spends. A target whose files cannot share a translation unit says so
# beside its definition with tf_no_unity_build(target REASON "...").
option(TF_UNITY "Unity builds for every target" ON)
if(TF_UNITY)
  set(CMAKE_UNITY_BUILD ON)
endif()
set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
# A file-local fixture is a base of its tests; inside a batch the compiler takes the file for a
# header and warns of it, wrongly.
add_compile_options($<$<CXX_COMPILER_ID:GNU>:$<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>>)

# tf_unity_build(target... [BATCH n]): a batch size of the target's own, where its files are
# heavy enough that smaller batches keep a two-core build busy, or light enough for one batch.
function(tf_unity_build)
  cmake_parse_arguments(U "" "BATCH" "" ${ARGN})
  if(NOT U_BATCH)
    set(U_BATCH ${CMAKE_UNITY_BUILD_BATCH_SIZE})
  endif()
  foreach(_target IN LISTS U_UNPARSED_ARGUMENTS)
    if(TARGET ${_target})
      set_target_properties(${_target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${U_BATCH})
    endif()
  endforeach()
endfunction()

# tf_no_unity_build(target... REASON text): compiles the target file by file.
function(tf_no_unity_build)
  cmake_parse_arguments(U "" "REASON" "" ${ARGN})
  if(NOT U_REASON)
    message(FATAL_ERROR "tf_no_unity_build needs a REASON")
  endif()
  foreach(_target IN LISTS U_UNPARSED_ARGUMENTS)
    if(TARGET ${_target})
      set_target_properties(${_target} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
endfunction()
