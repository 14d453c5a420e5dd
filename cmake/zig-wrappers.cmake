# zig's compilers and archiver as the build's tools, for the toolchain files
# of the cross-checks (zig-macos.cmake, zig-musl.cmake): one wrapper script
# per tool, since CMake takes a compiler as one program. The compilers are
# told `zig_target`.
function(tolvan_zig_wrappers zig_target)
  set(zig_wrappers ${CMAKE_BINARY_DIR}/zig-wrappers)
  foreach(tool cc c++ ar ranlib)
    file(WRITE ${zig_wrappers}/zig-${tool}.new "#!/bin/sh\nexec \"${TOLVAN_ZIG}\" ${tool}")
    if(tool STREQUAL "cc" OR tool STREQUAL "c++")
      file(APPEND ${zig_wrappers}/zig-${tool}.new " -target ${zig_target}")
    endif()
    file(APPEND ${zig_wrappers}/zig-${tool}.new " \"$@\"\n")
    configure_file(${zig_wrappers}/zig-${tool}.new ${zig_wrappers}/zig-${tool} COPYONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  endforeach()
  set(CMAKE_C_COMPILER ${zig_wrappers}/zig-cc PARENT_SCOPE)
  set(CMAKE_CXX_COMPILER ${zig_wrappers}/zig-c++ PARENT_SCOPE)
  set(CMAKE_AR ${zig_wrappers}/zig-ar CACHE FILEPATH "" FORCE)
  set(CMAKE_RANLIB ${zig_wrappers}/zig-ranlib CACHE FILEPATH "" FORCE)
endfunction()
