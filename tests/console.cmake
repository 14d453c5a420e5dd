# The console's unit tests, its end-to-end tests through a pseudo-terminal,
# and the pseudo-terminal harness shared with the program's end-to-end tests.
target_sources(tolvan_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/console_decision_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_display_progress_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_display_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console_display_tmux_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cp437_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_defaults_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_decision_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_decoder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/number_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen_grid_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal_output_test.cpp
  # The whole program on a terminal, through what the console must survive.
  ${CMAKE_CURRENT_LIST_DIR}/program_console_descriptors_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_console_disarm_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_console_give_back_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_console_keys_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_console_frames_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_console_resize_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_console_stop_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program_console_waits_test.cpp
)

# The pseudo-terminal harness (with the rest of the test support under
# support/): a terminal emulator (libvterm) behind a pseudo-terminal, for the
# console's tests and the program's end-to-end tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
add_library(tolvan_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/pty_terminal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/syscall_hold.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/terminal_screen.cpp)
target_include_directories(tolvan_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(tolvan_test_support PUBLIC PkgConfig::VTERM util tolvan_warnings)
target_compile_features(tolvan_test_support PUBLIC cxx_std_20)
target_link_libraries(tolvan_tests PRIVATE tolvan_test_support)

# The same emulator for the fault scripts, which run the program themselves:
# it shows a recorded terminal output and prints the screen at its end.
add_executable(screen_dump ${CMAKE_CURRENT_LIST_DIR}/support/screen_dump.cpp)
target_link_libraries(screen_dump PRIVATE tolvan_test_support)
add_dependencies(tolvan_tests screen_dump)

# A small program that drives the console from a script, for those tests.
add_executable(console_probe ${CMAKE_CURRENT_LIST_DIR}/support/console_probe.cpp)
target_link_libraries(console_probe PRIVATE tolvan_core)
add_dependencies(tolvan_tests console_probe)
target_compile_definitions(tolvan_tests PRIVATE CONSOLE_PROBE="$<TARGET_FILE:console_probe>")

# The allocation-failure shim, loaded with LD_PRELOAD by the out-of-memory
# tests and the fault sweep.
add_library(fail_malloc MODULE ${CMAKE_CURRENT_LIST_DIR}/support/fail_malloc.cpp)
target_compile_options(fail_malloc PRIVATE -fno-exceptions)
add_dependencies(tolvan_tests fail_malloc)

# The stopped-clock shim, for the fault sweep's runs: the same calls in the
# same order every time.
add_library(frozen_clock MODULE ${CMAKE_CURRENT_LIST_DIR}/support/frozen_clock.cpp)
add_dependencies(tolvan_tests frozen_clock)
target_compile_definitions(tolvan_tests PRIVATE FAIL_MALLOC_SHIM="$<TARGET_FILE:fail_malloc>"
  FROZEN_CLOCK_SHIM="$<TARGET_FILE:frozen_clock>")
