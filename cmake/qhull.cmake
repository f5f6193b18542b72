# Qhull's own CMake package where it has one; else the library and header as
# a Debian-style install lays them out, so that `pip install .` also works on
# a machine whose Qhull came without a CMake package.
find_package(Qhull CONFIG QUIET)
if(NOT TARGET Qhull::qhull_r)
  find_library(MORVANE_QHULL_LIBRARY NAMES qhull_r)
  find_path(MORVANE_QHULL_INCLUDE_DIR libqhull_r/qhull_ra.h)
  if(NOT MORVANE_QHULL_LIBRARY OR NOT MORVANE_QHULL_INCLUDE_DIR)
    message(FATAL_ERROR "morvane needs the reentrant Qhull library (libqhull_r) and its header "
      "libqhull_r/qhull_ra.h: Qhull has no CMake package here, and the library or the header "
      "was not found (library: ${MORVANE_QHULL_LIBRARY}, header directory: ${MORVANE_QHULL_INCLUDE_DIR}). "
      "Install the Qhull development package (libqhull-dev on Debian) or set CMAKE_PREFIX_PATH.")
  endif()
  add_library(Qhull::qhull_r UNKNOWN IMPORTED)
  set_target_properties(Qhull::qhull_r PROPERTIES
    IMPORTED_LOCATION ${MORVANE_QHULL_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${MORVANE_QHULL_INCLUDE_DIR})
  message(STATUS "Qhull: no CMake package, using ${MORVANE_QHULL_LIBRARY}")
endif()
