# The console's unit tests, its end-to-end tests through a pseudo-terminal,
# and the pseudo-terminal harness shared with the program's end-to-end tests.
target_sources(tolvan_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cp437_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_decoder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/number_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen_grid_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/terminal_output_test.cpp
)
