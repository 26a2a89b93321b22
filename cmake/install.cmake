# Where `make install` (cmake --install) puts the programs; PREFIX and DESTDIR are honoured.
# The Debian package (debian/rules) installs the same files under /usr.
include(GNUInstallDirs)
install(TARGETS amaint amixcvrt amconv amcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
  ${CMAKE_SOURCE_DIR}/man/amaint.1
  ${CMAKE_SOURCE_DIR}/man/amixcvrt.1
  ${CMAKE_SOURCE_DIR}/man/amconv.1
  ${CMAKE_SOURCE_DIR}/man/amcheck.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
