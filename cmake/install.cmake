# Where `make install` (cmake --install) puts the programs; PREFIX and DESTDIR are honoured.
include(GNUInstallDirs)
install(TARGETS amaint amixcvrt amconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
