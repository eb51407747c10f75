# Read by cpack before it installs the components into its staging folders.

# This package build's version (deb-version.cmake), made once per cpack run:
# both packages, their changelogs and the desktop package's dependency on
# the client package carry the same one.
if(NOT DEFINED CPACK_RAVELO_DEB_VERSION)
  include("${CPACK_RAVELO_PACKAGING_DIR}/deb-version.cmake")
  ravelo_deb_upstream_version(CPACK_RAVELO_DEB_VERSION "${CPACK_RAVELO_SOURCE_DIR}" "${CPACK_PACKAGE_VERSION}")
  set(CPACK_DEBIAN_PACKAGE_VERSION "${CPACK_RAVELO_DEB_VERSION}")
  set(_full "${CPACK_RAVELO_DEB_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
  string(REPLACE "@RAVELO_DEB_VERSION@" "${_full}" CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS
                 "${CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS}")
  string(TIMESTAMP _date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  foreach(_package ravelo-client ravelo-client-desktop)
    ravelo_deb_changelog("${CPACK_RAVELO_PACKAGING_DIR}/debian/changelog.in"
                         "${CPACK_RAVELO_CHANGELOG_DIR}/${_package}" ${_package} "${_full}" "${_date}")
  endforeach()
endif()

# The install rules then leave /etc alone (the packages' maintainer scripts
# seed it on the computer instead).
set(ENV{RAVELO_INSTALL_FOR_PACKAGE} 1)
