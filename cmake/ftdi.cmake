# The FTDI back-end's library: libftdi1 (Debian: libftdi1-dev). Without it
# the program builds all the same, and ZQFTDI says it lacks FTDI support.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(LIBFTDI1 QUIET IMPORTED_TARGET libftdi1)
endif()
if(LIBFTDI1_FOUND)
  message(STATUS "FTDI back-end: libftdi1 ${LIBFTDI1_VERSION}")
  target_link_libraries(zot_platform PUBLIC PkgConfig::LIBFTDI1)
  target_compile_definitions(zot_platform PUBLIC ZOT_HAVE_FTDI=1)
else()
  message(STATUS "FTDI back-end: libftdi1 not found, built without FTDI support")
endif()
