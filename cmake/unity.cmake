# tf_unity_build(target...): compiles a target's sources in batches of eight per translation
# unit, so the headers and template code its files share are compiled once per batch rather
# than once per file. For targets whose files keep their file-local names distinct.
function(tf_unity_build)
  foreach(_target IN LISTS ARGN)
    if(TARGET ${_target})
      set_target_properties(${_target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      # A file-local fixture is a base of its tests; inside a batch the compiler takes the file
      # for a header and warns of it, wrongly.
      target_compile_options(${_target} PRIVATE -Wno-subobject-linkage)
    endif()
  endforeach()
endfunction()
