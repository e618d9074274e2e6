# What `make install` and `make package` put in place: the program, its
# manual page, the documents and the sample (its description and an image
# made by mksample) under share/doc/palvane.
include(GNUInstallDirs)

# The sample images are made at build time, so that an install has them:
# the sample, and the image to compare it with.
set(PV_SAMPLE_IMAGE ${CMAKE_BINARY_DIR}/sample/SAMPLE.DAT)
set(PV_OTHER_IMAGE ${CMAKE_BINARY_DIR}/sample/OTHER.DAT)
add_custom_command(OUTPUT ${PV_SAMPLE_IMAGE} ${PV_OTHER_IMAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/sample
  COMMAND mksample ${PV_SAMPLE_IMAGE}
  COMMAND mksample ${PV_OTHER_IMAGE} --other
  DEPENDS mksample
  COMMENT "Making the sample images")
add_custom_target(sample_image ALL DEPENDS ${PV_SAMPLE_IMAGE} ${PV_OTHER_IMAGE})

install(TARGETS palvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/palvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Read at install time: every document there is then, and nothing else.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
  FILES_MATCHING PATTERN "*.md")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/samples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/samples)
install(FILES ${PV_SAMPLE_IMAGE} ${PV_OTHER_IMAGE} DESTINATION ${CMAKE_INSTALL_DOCDIR}/samples)

# The package's version is the one the title line shows.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/editor/windows.cpp pv_version_line
  REGEX "VERSION_TEXT = \"[^\"]+\"")
string(REGEX REPLACE ".*VERSION_TEXT = \"([^\"]+)\".*" "\\1" pv_version "${pv_version_line}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME palvane)
set(CPACK_PACKAGE_VERSION ${pv_version})
set(CPACK_PACKAGE_VENDOR ZELOK)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "full-screen terminal editor for the configuration structure of a BIOS ROM image")
set(CPACK_PACKAGE_CONTACT "ZELOK")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the program links, ncurses among them, become the package's
# dependencies; without dpkg-shlibdeps they are named here.
find_program(PV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libncursesw6, libtinfo6")
endif()
include(CPack)
