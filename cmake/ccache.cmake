find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Units built with a precompiled header (cmake's, given with -include) are cached only when
  # ccache may take the header's macros and times as they were when it was made, and may use a
  # header made moments before; without these it compiles every such unit again.
  find_program(TF_ENV_PROGRAM env)
  set(_tf_launcher ${CCACHE_PROGRAM})
  if(TF_ENV_PROGRAM)
    set(_tf_launcher ${TF_ENV_PROGRAM}
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${CCACHE_PROGRAM})
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${_tf_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_tf_launcher})
endif()
