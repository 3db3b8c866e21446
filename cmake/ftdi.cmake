# The FTDI back-end's library: libftdi1 1.5 or later (Debian: libftdi1-dev).
#   ZOT_FTDI=AUTO  use it when it is installed (the default)
#   ZOT_FTDI=ON    require it: configuring fails when it is missing or older
#   ZOT_FTDI=OFF   build without it
# Without it the program builds all the same, and ZQFTDI says it lacks FTDI
# support. Older libftdi1 releases lack calls the back-end makes.
set(ZOT_FTDI AUTO CACHE STRING "FTDI adapters through libftdi1 >= 1.5: AUTO, ON or OFF")
set_property(CACHE ZOT_FTDI PROPERTY STRINGS AUTO ON OFF)
string(TOUPPER "${ZOT_FTDI}" ZOT_FTDI_MODE)
if(NOT ZOT_FTDI_MODE MATCHES "^(AUTO|ON|OFF)$")
  message(FATAL_ERROR "ZOT_FTDI is '${ZOT_FTDI}': give AUTO, ON or OFF")
endif()

set(ZOT_FTDI_MINIMUM 1.5)
set(ZOT_FTDI_WHY "")
if(NOT ZOT_FTDI_MODE STREQUAL "OFF")
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(LIBFTDI1 QUIET IMPORTED_TARGET libftdi1)
    if(NOT LIBFTDI1_FOUND)
      set(ZOT_FTDI_WHY "libftdi1 not found (pkg-config knows no libftdi1; Debian: apt install libftdi1-dev)")
    elseif(LIBFTDI1_VERSION VERSION_LESS ZOT_FTDI_MINIMUM)
      set(ZOT_FTDI_WHY "libftdi1 ${LIBFTDI1_VERSION} is older than ${ZOT_FTDI_MINIMUM}")
    endif()
  else()
    set(ZOT_FTDI_WHY "pkg-config not found, so libftdi1 cannot be looked up")
  endif()
endif()

if(ZOT_FTDI_MODE STREQUAL "OFF")
  message(STATUS "FTDI back-end: off (ZOT_FTDI=OFF), built without FTDI support")
elseif(ZOT_FTDI_WHY)
  if(ZOT_FTDI_MODE STREQUAL "ON")
    message(FATAL_ERROR "ZOT_FTDI=ON needs libftdi1 ${ZOT_FTDI_MINIMUM} or later: ${ZOT_FTDI_WHY}. "
      "Install it, or configure with -DZOT_FTDI=AUTO or OFF to build without FTDI support.")
  endif()
  message(STATUS "FTDI back-end: ${ZOT_FTDI_WHY}, built without FTDI support")
else()
  message(STATUS "FTDI back-end: libftdi1 ${LIBFTDI1_VERSION}")
  target_link_libraries(zot_platform PUBLIC PkgConfig::LIBFTDI1)
  target_compile_definitions(zot_platform PUBLIC ZOT_HAVE_FTDI=1)
endif()
