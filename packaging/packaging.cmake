# The install rule and the Debian package (`cpack -G DEB` in the build
# folder). Both hold the program, the gzipped manual page, the README, the
# licence as a machine-readable copyright file and a gzipped changelog; the
# package alone holds lintian's overrides.
# `cmake --install --strip` and the package strip the program.

set(packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(doc_build_dir ${CMAKE_BINARY_DIR}/doc)

if(TOLVAN_MAINTAINER AND NOT TOLVAN_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "TOLVAN_MAINTAINER must read \"Name <address>\", not \"${TOLVAN_MAINTAINER}\"")
endif()

# The copyright file in the Debian format: the holder and the terms are taken
# from LICENSE, so the two cannot differ.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE has no copyright line")
endif()
set(TOLVAN_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${licence}" "Permission is hereby granted" terms_start)
string(SUBSTRING "${licence}" ${terms_start} -1 terms)
string(STRIP "${terms}" terms)
# Continuation lines start with a blank; an empty line becomes " .".
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " TOLVAN_LICENCE_TERMS "${terms}")
configure_file(${packaging_dir}/copyright.in ${doc_build_dir}/copyright @ONLY)

# The changelog's entries are signed by the maintainer.
if(TOLVAN_MAINTAINER)
  set(TOLVAN_CHANGELOG_AUTHOR "${TOLVAN_MAINTAINER}")
else()
  set(TOLVAN_CHANGELOG_AUTHOR "the tolvan developers")
endif()
configure_file(${packaging_dir}/changelog.in ${doc_build_dir}/changelog @ONLY)

# The manual as this build's program is: where the host has no ENOMEDIUM,
# the program never shows error 71, and its entry goes.
file(READ ${PROJECT_SOURCE_DIR}/docs/tolvan.1 manual)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/tolvan.1)
if(NOT TOLVAN_HAVE_ENOMEDIUM)
  string(REGEX REPLACE "\n\\.TP\n\\.B 71\n[^\n]*ENOMEDIUM[^\n]*" "" manual "${manual}")
endif()
set(TOLVAN_MANUAL ${doc_build_dir}/manual/tolvan.1)
# Written anew only when it differs, so the docs are not rebuilt for nothing.
file(WRITE ${doc_build_dir}/manual.new "${manual}")
configure_file(${doc_build_dir}/manual.new ${TOLVAN_MANUAL} COPYONLY)

# Compressed as Debian wants: best compression, no name or time stamp, so the
# same sources give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(
  OUTPUT ${doc_build_dir}/tolvan.1.gz ${doc_build_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${TOLVAN_MANUAL} ${doc_build_dir}/tolvan.1
  COMMAND ${GZIP_PROGRAM} -9nf ${doc_build_dir}/tolvan.1
  COMMAND ${GZIP_PROGRAM} -9nkf ${doc_build_dir}/changelog
  DEPENDS ${TOLVAN_MANUAL} ${doc_build_dir}/changelog
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(tolvan_docs ALL DEPENDS ${doc_build_dir}/tolvan.1.gz ${doc_build_dir}/changelog.gz)

install(TARGETS tolvan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install also drops the compilers' version notes (the .comment
# section), as Debian's own strip does: the C runtime's start files bring one
# whatever the program is compiled with, and install's strip keeps it.
# ELF only: the step is chosen by the program's format, so that a Mach-O
# build never looks for objcopy.
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  find_program(OBJCOPY_PROGRAM NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      set(program \"${CMAKE_INSTALL_BINDIR}/tolvan\")
      if(NOT IS_ABSOLUTE \"\${program}\")
        set(program \"\${CMAKE_INSTALL_PREFIX}/\${program}\")
      endif()
      execute_process(
        COMMAND \"${OBJCOPY_PROGRAM}\" --remove-section=.comment \"\$ENV{DESTDIR}\${program}\"
        RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"objcopy could not remove the .comment section of \${program}\")
      endif()
    endif()")
endif()
install(FILES ${doc_build_dir}/tolvan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${doc_build_dir}/copyright ${doc_build_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# lintian's overrides speak of the package, so they go into it alone: a
# component of their own that a plain install leaves out, and that cpack
# installs besides everything else (CPACK_INSTALL_CMAKE_PROJECTS below).
install(FILES ${packaging_dir}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME tolvan
  COMPONENT debian_package EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME tolvan)
set(CPACK_PACKAGE_VENDOR "the tolvan developers")
set(CPACK_PACKAGE_CONTACT "${TOLVAN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert a WildCat *.BBS file listing into a TBBS FILES.DIR")
# Read here rather than through CPACK_PACKAGE_DESCRIPTION_FILE, which CPack
# escapes for XML (&quot;). The text holds no double quotes: CPack's own
# quoting does not keep them either.
file(READ ${packaging_dir}/description.txt CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${packaging_dir}/description.txt)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The whole install, then the package's own component.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian_package;/")
set(CPACK_PROJECT_CONFIG_FILE ${packaging_dir}/cpack_options.cmake)
include(CPack)
