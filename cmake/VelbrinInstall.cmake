# What `cmake --install` puts where, and the Debian package `cpack -G DEB` makes of it.
include(GNUInstallDirs)

# The man pages carry the project's version, and are installed compressed as Debian's are
# (gzip -n: the same bytes from every build). Both happen here at configure time, so that
# installing needs nothing built beyond the programs and the Python extension.
foreach(page velbrin-scan velbrin)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
  execute_process(
    COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/man/${page}.1
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/man/${page}.1.gz RESULT_VARIABLE gzip_status
  )
  if(NOT gzip_status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress man/${page}.1")
  endif()
endforeach()

install(TARGETS velbrin-scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/man/velbrin-scan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/velbrin-scan.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME velbrin-scan
)
if(VELBRIN_BUILD_GUI)
  install(TARGETS velbrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/man/velbrin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/data/velbrin.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
  )
  install(FILES ${PROJECT_SOURCE_DIR}/data/velbrin.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  )
endif()
# The Python package, in Debian's folder for modules of every Python 3 (/usr/lib/python3/
# dist-packages under /usr): the package's files and its extension module, built for
# VELBRIN_PYTHON.
if(VELBRIN_BUILD_PYTHON)
  set(VELBRIN_PYTHON_INSTALL_DIR lib/python3/dist-packages
      CACHE STRING "Where the Python package velbrin is installed, relative to the prefix"
  )
  install(TARGETS _velbrin LIBRARY DESTINATION ${VELBRIN_PYTHON_INSTALL_DIR}/velbrin)
  install(FILES ${PROJECT_SOURCE_DIR}/python/velbrin/__init__.py
                ${PROJECT_SOURCE_DIR}/python/velbrin/dask.py
          DESTINATION ${VELBRIN_PYTHON_INSTALL_DIR}/velbrin
  )
  # The Dask front end needs Dask's distributed scheduler, which the rest does without.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-distributed)
endif()

# cpack -G DEB (in the build folder) writes velbrin_<version>_<arch>.deb, installing under /usr.
# dpkg-shlibdeps (package dpkg-dev) works out Depends from the libraries the programs link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velbrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velbrin developers <velbrin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find damaged picture files")
string(
  CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
         "find damaged picture files\n"
         " Velbrin tests every picture of a directory: a file that will not load,\n"
         " or a JPEG that is cut off, is reported. The window (velbrin) and the\n"
         " command-line scanner (velbrin-scan) give the same verdicts; the Python\n"
         " package velbrin (with a Dask front end) gives them to Python programs."
)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The HEIF, JPEG XL and camera RAW decoders are opened when first needed, not linked, so
# dpkg-shlibdeps does not see them: their packages are named here, at the versions built against.
set(velbrin_loaded_depends)
foreach(library ${VELBRIN_LIBHEIF_FILE} ${VELBRIN_LIBJXL_FILE} ${VELBRIN_LIBRAW_FILE})
  get_filename_component(real ${library} REALPATH)
  execute_process(
    COMMAND dpkg-query -S ${real} OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET
  )
  if(failed OR NOT owner MATCHES "^([^:, ]+)")
    message(WARNING "No Debian package owns ${real}: the .deb will not depend on it")
    continue()
  endif()
  set(package ${CMAKE_MATCH_1})
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${package} OUTPUT_VARIABLE version)
  list(APPEND velbrin_loaded_depends "${package} (>= ${version})")
endforeach()
list(JOIN velbrin_loaded_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Directories 0755 whatever the umask of the one who builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ
    OWNER_WRITE
    OWNER_EXECUTE
    GROUP_READ
    GROUP_EXECUTE
    WORLD_READ
    WORLD_EXECUTE
)
include(CPack)
