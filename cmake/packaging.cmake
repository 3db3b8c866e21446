# Install rules and the Debian package (CPack), included at the end of the
# top-level CMakeLists.txt.
#
#   cmake --install build            installs under CMAKE_INSTALL_PREFIX
#   (cd build && cpack -G DEB)       builds zot_<version>_<arch>.deb
#   bash scripts/package.sh          both of the above, then lintian and the contents check
#
# Everything the package holds is installed by the rules below as the
# component "zot"; the package is made of that component only.

get_filename_component(ZOT_TOP "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The documents go to share/doc/zot, after the package, not the project.
set(CMAKE_INSTALL_DOCDIR share/doc/zot CACHE PATH "documentation (share/doc/zot)")
include(GNUInstallDirs)
# udev reads packaged rules from /usr/lib/udev/rules.d (the same folder as
# /lib/udev/rules.d on a merged /usr): not the multiarch library folder.
set(ZOT_UDEV_RULES_DIR lib/udev/rules.d CACHE PATH "udev rules (lib/udev/rules.d)")

# Debian wants the manual page and the changelog compressed, without the
# file name and time stamp that would make every build differ.
find_program(ZOT_GZIP gzip REQUIRED)
set(ZOT_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files)
set(ZOT_COMPRESSED)
foreach(pair "man/zot.1;zot.1.gz" "packaging/changelog;changelog.gz")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(OUTPUT ${ZOT_PACKAGE_FILES}/${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZOT_PACKAGE_FILES}
    COMMAND sh -c "'${ZOT_GZIP}' -9n -c '${ZOT_TOP}/${source}' > '${ZOT_PACKAGE_FILES}/${target}'"
    DEPENDS ${ZOT_TOP}/${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  list(APPEND ZOT_COMPRESSED ${ZOT_PACKAGE_FILES}/${target})
endforeach()
# The documents: those over 4 KB compressed (cmake/doc_files.cmake decides
# by size at build time), all in share/doc/zot itself. Only the files of
# docs/ itself: the developers' notes in docs/notes are not for users.
file(GLOB ZOT_DOCS LIST_DIRECTORIES false CONFIGURE_DEPENDS ${ZOT_TOP}/docs/*)
list(PREPEND ZOT_DOCS ${ZOT_TOP}/README.md)
add_custom_command(OUTPUT ${ZOT_PACKAGE_FILES}/doc.stamp
  COMMAND ${CMAKE_COMMAND} -DOUT=${ZOT_PACKAGE_FILES}/doc -DGZIP=${ZOT_GZIP} "-DFILES=${ZOT_DOCS}"
          -P ${ZOT_TOP}/cmake/doc_files.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${ZOT_PACKAGE_FILES}/doc.stamp
  DEPENDS ${ZOT_DOCS} ${ZOT_TOP}/cmake/doc_files.cmake
  COMMENT "Compressing the documents over 4 KB"
  VERBATIM)
add_custom_target(zot_package_files ALL DEPENDS ${ZOT_COMPRESSED} ${ZOT_PACKAGE_FILES}/doc.stamp)

install(TARGETS zot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT zot)
# A stripped install (cpack with CPACK_STRIP_FILES, cmake --install --strip)
# also drops the .comment and .note sections, as dh_strip does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zot\" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"strip could not remove the unneeded sections of zot\")
    endif()
  endif()" COMPONENT zot)
install(FILES ${ZOT_PACKAGE_FILES}/zot.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT zot)
install(FILES ${ZOT_TOP}/packaging/copyright ${ZOT_PACKAGE_FILES}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT zot)
install(DIRECTORY ${ZOT_PACKAGE_FILES}/doc/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT zot)
# The README's simulator example programs examples/blink84.hex.
install(FILES ${ZOT_TOP}/examples/blink84.hex ${ZOT_TOP}/examples/blink84.asm
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT zot)
install(FILES ${ZOT_TOP}/completion/zot
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT zot)
install(FILES ${ZOT_TOP}/packaging/60-zot.rules DESTINATION ${ZOT_UDEV_RULES_DIR} COMPONENT zot)

# ---- The Debian package ------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};zot;/")
set(CPACK_PACKAGE_NAME zot)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zotwell developers")
set(CPACK_PACKAGE_CONTACT "Zotwell developers <zotwell@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "programmer for flash PIC16 microcontrollers")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "zot programs, verifies, erases and reads Microchip's flash PIC16\n"
  "microcontrollers: the PIC16F83, 16F84, 16F627, 16F628 and 16F870 to 16F877,\n"
  "and the chips that replaced them, the 16F84A, 16F627A, 16F628A, 16F648A,\n"
  "16F873A to 16F877A, 16F87, 16F88, 16F818 and 16F819, each with its own\n"
  "programming algorithm.\n"
  ".\n"
  "It drives simple programmer circuits on a parallel or serial port line by\n"
  "line through the kernel's ppdev and tty interfaces, a programmer wired to a\n"
  "single-board computer's GPIO lines through the GPIO character device, and\n"
  "FTDI USB adapters (FT232R, FT2232, FT232H) in synchronous bit-bang mode\n"
  "through libftdi1. It reads and writes Intel HEX files, and a simulated\n"
  "circuit and chip let every job run without hardware. zot --devices and\n"
  "zot --circuits list what it supports.")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/zotwell/zot")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The postinst creates the gpio group with addgroup.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${ZOT_TOP}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The package's prefix; the install paths above are relative to it.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

# The package's contents, checked without installing it: cpack builds it
# into a scratch folder and the check reads it with dpkg-deb.
if(ZOT_TESTS)
  add_test(NAME package_contents
    COMMAND bash ${ZOT_TOP}/tests/package/check_package.sh --build ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(package_contents PROPERTIES TIMEOUT 300 RUN_SERIAL ON)
  # ZOT_FTDI against made-up libftdi1 versions (each case configures afresh).
  add_test(NAME ftdi_option
    COMMAND bash ${ZOT_TOP}/tests/cmake/ftdi_option.sh ${ZOT_TOP} ${CMAKE_CXX_COMPILER})
  set_tests_properties(ftdi_option PROPERTIES TIMEOUT 300)
endif()
