# Where `make install` (cmake --install) puts the programs; PREFIX and DESTDIR are honoured.
include(GNUInstallDirs)
install(TARGETS amaint amixcvrt amconv amcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
  ${CMAKE_SOURCE_DIR}/man/amaint.1
  ${CMAKE_SOURCE_DIR}/man/amixcvrt.1
  ${CMAKE_SOURCE_DIR}/man/amconv.1
  ${CMAKE_SOURCE_DIR}/man/amcheck.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# `make deb` (cpack -G DEB in the build directory): a Debian package of the same files,
# installed under /usr.
set(AMORADA_PACKAGE_MAINTAINER "Amorada maintenance tools <amorada-maintenance@localhost>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME amorada-maintenance)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Amorada")
set(CPACK_PACKAGE_CONTACT ${AMORADA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "maintenance tools for the Amorada door of a dial-up bulletin board")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${AMORADA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The extended description; CPack puts the summary in front of it and indents it for dpkg.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "amaint reviews and deletes the door's users, purges old messages, purges\n"
  "inactive users and rebuilds the per-letter user index files, interactively\n"
  "on an 80x25 terminal or as a nightly batch run from cron. amixcvrt converts\n"
  "the old single user index AMAST.INX, and amconv converts a user master file\n"
  "of 165-byte records into 387-byte records. amcheck checks the door's files\n"
  "without changing them and shows what a batch run would remove. All four\n"
  "work on the door's files in the current directory, in the door's own\n"
  "formats.")

# The run-time libraries the programs link are found by dpkg-shlibdeps when it is there;
# without it they are named by hand.
find_program(AMORADA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(AMORADA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
