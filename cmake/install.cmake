# Where `make install` (cmake --install) puts the programs; PREFIX and DESTDIR are honoured.
# The Debian package (debian/rules) installs the same files under /usr. CMake lists every file
# it installed in install_manifest.txt in the build directory: `make uninstall` removes those.
include(GNUInstallDirs)
set(AMORADA_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
  "Where the systemd units go: absolute, or relative to the prefix")
option(AMORADA_INSTALL_README "Install the README and the licence with the documentation (the
Debian package installs them its own way)" ON)

# Before anything is installed: the folders the installation is about to make (those of its
# destinations missing under DESTDIR and the prefix), one a line and without DESTDIR, added to
# install_folders.txt beside install_manifest.txt. `make uninstall` removes those it finds empty,
# and no folder that was there before.
install(CODE "
  set(_made \"\")
  foreach(_destination IN ITEMS \"${CMAKE_INSTALL_BINDIR}\" \"${CMAKE_INSTALL_MANDIR}/man1\"
      \"${CMAKE_INSTALL_DATAROOTDIR}/doc/amorada-maintenance/examples\"
      \"${CMAKE_INSTALL_DATADIR}/amorada-maintenance\" \"${AMORADA_SYSTEMD_UNIT_DIR}\")
    if(IS_ABSOLUTE \"\${_destination}\")
      set(_folder \"\${_destination}\")
    else()
      set(_folder \"\${CMAKE_INSTALL_PREFIX}/\${_destination}\")
    endif()
    while(NOT _folder STREQUAL \"/\" AND NOT EXISTS \"\$ENV{DESTDIR}\${_folder}\")
      list(APPEND _made \"\${_folder}\")
      get_filename_component(_folder \"\${_folder}\" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES _made)
  foreach(_folder IN LISTS _made)
    file(APPEND \"${CMAKE_BINARY_DIR}/install_folders.txt\" \"\${_folder}\\n\")
  endforeach()
")

install(TARGETS amaint amixcvrt amconv amcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
  ${CMAKE_SOURCE_DIR}/man/amaint.1
  ${CMAKE_SOURCE_DIR}/man/amixcvrt.1
  ${CMAKE_SOURCE_DIR}/man/amconv.1
  ${CMAKE_SOURCE_DIR}/man/amcheck.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The door authors' rules for sharing the files, and who may do what in the door's folder,
# which amaint(1) points to.
install(FILES ${CMAKE_SOURCE_DIR}/docs/door-authors.md ${CMAKE_SOURCE_DIR}/docs/security.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/amorada-maintenance)

# The README and the licence beside them, as the Debian package has them (it installs the README
# through debian/docs and the licence as its copyright file).
if(AMORADA_INSTALL_README)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/amorada-maintenance)
endif()

# The schema of amcheck's JSON report, for programs that read it.
install(FILES ${CMAKE_SOURCE_DIR}/man/amcheck-report.schema.json
  DESTINATION ${CMAKE_INSTALL_DATADIR}/amorada-maintenance)

# The examples: the crontab, and a board's two files for the systemd units.
set(AMORADA_EXAMPLES_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/amorada-maintenance/examples)
install(FILES
  ${CMAKE_SOURCE_DIR}/examples/crontab
  ${CMAKE_SOURCE_DIR}/examples/example.conf
  ${CMAKE_SOURCE_DIR}/examples/override.conf
  DESTINATION ${AMORADA_EXAMPLES_DIR})

# The nightly run as systemd units, installed but not enabled. Under the prefix by default
# (/usr/local/lib/systemd/system is on systemd's search path); the Debian package names
# systemd's own folder. The service names the programs where this installation puts them: it is
# written when it is installed, so a prefix given to `cmake --install --prefix` counts too.
install(CODE "
  set(AMORADA_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/systemd/amorada-maintenance@.service.in\"
    \"${CMAKE_BINARY_DIR}/systemd/amorada-maintenance@.service\" @ONLY)
")
install(FILES
  ${CMAKE_BINARY_DIR}/systemd/amorada-maintenance@.service
  ${CMAKE_SOURCE_DIR}/systemd/amorada-maintenance@.timer
  DESTINATION ${AMORADA_SYSTEMD_UNIT_DIR})
