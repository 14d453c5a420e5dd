# Read by cpack before it builds a package: a Debian package needs a real
# maintainer, which only the packager can give.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_PACKAGE_CONTACT)
  message(FATAL_ERROR
    "A Debian package needs its maintainer: configure with -DTOLVAN_MAINTAINER=\"Name <address>\"")
endif()
