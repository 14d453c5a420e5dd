# Cross-builds tolvan for macOS (Mach-O) on Linux with zig's C and C++
# compilers, which bring the macOS SDK's libc headers and libSystem stubs:
# the check that the sources compile and link against Apple's own headers.
# It is no way to build the program for use (nothing here runs it).
#   cmake -S . -B build-macos -DCMAKE_TOOLCHAIN_FILE=cmake/zig-macos.cmake \
#     -DTOLVAN_ZIG=/path/to/zig -DTOLVAN_ZIG_ARCH=aarch64 -DTOLVAN_LTO=OFF
# TOLVAN_ZIG_ARCH is x86_64 (the default) or aarch64.
set(CMAKE_SYSTEM_NAME Darwin)
if(NOT TOLVAN_ZIG)
  set(TOLVAN_ZIG "$ENV{TOLVAN_ZIG}")
endif()
if(NOT TOLVAN_ZIG_ARCH)
  set(TOLVAN_ZIG_ARCH "$ENV{TOLVAN_ZIG_ARCH}")
endif()
if(NOT TOLVAN_ZIG_ARCH)
  set(TOLVAN_ZIG_ARCH x86_64)
endif()
# try_compile's projects read this file again: the two settings go with them.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVAN_ZIG TOLVAN_ZIG_ARCH)
set(ENV{TOLVAN_ZIG} "${TOLVAN_ZIG}")
set(ENV{TOLVAN_ZIG_ARCH} "${TOLVAN_ZIG_ARCH}")
if(TOLVAN_ZIG_ARCH STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR arm64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()
set(CMAKE_OSX_ARCHITECTURES ${CMAKE_SYSTEM_PROCESSOR})
# No SDK to look for: zig brings its own.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)

include(${CMAKE_CURRENT_LIST_DIR}/zig-wrappers.cmake)
tolvan_zig_wrappers(${TOLVAN_ZIG_ARCH}-macos)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
