# The Debian package of the program (`make package`): the program in /usr/bin, its resources
# (ROOT of the installed program) in /usr/share/vellumark, a desktop entry and its icon. The
# installed program keeps the shop's data in the XDG data folder ($XDG_DATA_HOME/Vellumark,
# else ~/.local/share/Vellumark), never beside the resources.
#
# CPack rather than a hand-kept control file: the version comes from project(), the install
# rules are the same ones `cmake --install` uses, and dpkg-shlibdeps writes the library
# dependencies from the binary itself, so they never drift from what was linked.
if(NOT TARGET vellumark)
  return()
endif()

# `cpack` packages what is built; `make package` builds the program first, so installing need
# not build every test and benchmark of the tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS vellumark RUNTIME DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION share/vellumark
        PATTERN output EXCLUDE)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vellumark.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/assets/Vellumark-Corvanta-icon-512.png
        DESTINATION share/icons/hicolor/512x512/apps RENAME vellumark.png)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellumark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_VENDOR "Vellumark")
set(CPACK_PACKAGE_CONTACT "Vellumark <support@vellumark.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Window tint and PPF pattern cutter and shop estimates")
set(CPACK_PACKAGE_DESCRIPTION "Vellumark nests vehicle window film and paint protection film \
patterns on the roll, sends them to a USB cutting plotter through CUPS, and keeps the shop's \
rolls, prices, estimates, invoices and customers.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vellumark.app")
# Libraries from the binary; the tools the program starts by name are listed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-client, xdg-utils, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups, chromium | google-chrome-stable")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
