# Builds tolvan on Linux as a static program against musl (the C library of
# Alpine Linux) with zig's C and C++ compilers, so that the end-to-end tests,
# the fault matrix and the fault sweep can run it as a second C library's
# program (TOLVAN_TEST_PROGRAM in a test build). A check, not the program's
# own build.
#   cmake -S . -B build-musl -DCMAKE_TOOLCHAIN_FILE=cmake/zig-musl.cmake \
#     -DTOLVAN_ZIG=/path/to/zig -DTOLVAN_LTO=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
if(NOT TOLVAN_ZIG)
  set(TOLVAN_ZIG "$ENV{TOLVAN_ZIG}")
endif()
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVAN_ZIG)
set(ENV{TOLVAN_ZIG} "${TOLVAN_ZIG}")

set(zig_wrappers ${CMAKE_BINARY_DIR}/zig-wrappers)
foreach(tool cc c++ ar ranlib)
  file(WRITE ${zig_wrappers}/zig-${tool}.new
    "#!/bin/sh\nexec \"${TOLVAN_ZIG}\" ${tool}")
  if(tool STREQUAL "cc" OR tool STREQUAL "c++")
    file(APPEND ${zig_wrappers}/zig-${tool}.new " -target x86_64-linux-musl")
  endif()
  file(APPEND ${zig_wrappers}/zig-${tool}.new " \"$@\"\n")
  configure_file(${zig_wrappers}/zig-${tool}.new ${zig_wrappers}/zig-${tool} COPYONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
endforeach()
set(CMAKE_C_COMPILER ${zig_wrappers}/zig-cc)
set(CMAKE_CXX_COMPILER ${zig_wrappers}/zig-c++)
set(CMAKE_AR ${zig_wrappers}/zig-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${zig_wrappers}/zig-ranlib CACHE FILEPATH "" FORCE)
# One static program: nothing of the build machine's C library in it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# Static: no position-independent executable to ask for.
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
