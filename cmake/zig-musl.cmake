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

include(${CMAKE_CURRENT_LIST_DIR}/zig-wrappers.cmake)
tolvan_zig_wrappers(x86_64-linux-musl)
# One static program: nothing of the build machine's C library in it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# Static: no position-independent executable to ask for.
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
