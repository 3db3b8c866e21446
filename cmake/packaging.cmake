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
add_custom_target(zot_package_files ALL DEPENDS ${ZOT_COMPRESSED})

install(TARGETS zot RUNTIME DESTINATION bin COMPONENT zot)
install(FILES ${ZOT_PACKAGE_FILES}/zot.1.gz DESTINATION share/man/man1 COMPONENT zot)
install(FILES ${ZOT_TOP}/README.md ${ZOT_TOP}/packaging/copyright ${ZOT_PACKAGE_FILES}/changelog.gz
        DESTINATION share/doc/zot COMPONENT zot)
install(DIRECTORY ${ZOT_TOP}/docs/ DESTINATION share/doc/zot/docs COMPONENT zot)
install(FILES ${ZOT_TOP}/completion/zot DESTINATION share/bash-completion/completions COMPONENT zot)
# With the package's prefix /usr this is /usr/lib/udev/rules.d, where udev
# reads packaged rules (/lib/udev/rules.d is the same folder on a merged /usr).
install(FILES ${ZOT_TOP}/packaging/60-zot.rules DESTINATION lib/udev/rules.d COMPONENT zot)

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
  "microcontrollers (PIC16F83, 16F84, 16F627, 16F628, 16F870 to 16F877)\n"
  "through simple programmer circuits on a parallel or serial port, which it\n"
  "drives line by line through the kernel's ppdev and tty interfaces. It reads\n"
  "and writes Intel HEX files, and a simulated circuit and chip let every job\n"
  "run without hardware. zot --devices and zot --circuits list what it supports.")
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
include(CPack)

# The package's contents, checked without installing it: cpack builds it
# into a scratch folder and the check reads it with dpkg-deb.
if(ZOT_TESTS)
  add_test(NAME package_contents
    COMMAND bash ${ZOT_TOP}/tests/package/check_package.sh --build ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(package_contents PROPERTIES TIMEOUT 300 RUN_SERIAL ON)
endif()
