# Two Debian packages from one build: "cpack -G DEB" in the build folder (or
# scripts/packages.sh) makes fotoloom_*.deb, the programs with their data, menu
# entry, icon, AppStream metadata and manuals, and fotoloom-repository_*.deb, the
# repository server with its systemd unit and manual. Whatever is installed
# without a component of its own belongs to the program's package.
include(GNUInstallDirs)

# The manuals, compressed as Debian keeps them.
set(fotoloom_manuals)
foreach(page fotoloom fotoloom-gui fotoloom-repository)
  set(out ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/docs/man/${page}.1 > ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${page}.1
    COMMENT "Compressing the manual of ${page}")
  list(APPEND fotoloom_manuals ${out})
endforeach()
add_custom_target(manuals ALL DEPENDS ${fotoloom_manuals})
install(FILES ${CMAKE_BINARY_DIR}/man/fotoloom.1.gz ${CMAKE_BINARY_DIR}/man/fotoloom-gui.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT fotoloom)
install(FILES ${CMAKE_BINARY_DIR}/man/fotoloom-repository.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT repository)

set(CPACK_PACKAGE_NAME fotoloom)
set(CPACK_PACKAGE_VENDOR "The Fotoloom developers")
set(CPACK_PACKAGE_CONTACT "The Fotoloom developers <fotoloom@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL fotoloom repository)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# dpkg-shlibdeps names the libraries each program links; what Qt loads as a
# plug-in or starts as a process is declared here
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_COMPONENT_FOTOLOOM_DISPLAY_NAME "Fotoloom")
set(CPACK_DEBIAN_FOTOLOOM_PACKAGE_NAME fotoloom)
set(CPACK_DEBIAN_FOTOLOOM_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FOTOLOOM_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_FOTOLOOM_PACKAGE_RECOMMENDS "fonts-comic-neue, ca-certificates")
set(CPACK_DEBIAN_FOTOLOOM_PACKAGE_SUGGESTS "fotoloom-repository")
set(CPACK_COMPONENT_FOTOLOOM_DESCRIPTION "picture harvester for web galleries
Fotoloom crawls a web site from one starting address within the filters of a
project (a domain or path, the smallest picture size, size bounds) and saves
its JPEG pictures unchanged in the project's folder. Projects are saved
compressed, resume where they stopped and are listed by category; a
full-screen viewer with a slide show shows what was harvested. Every command
also runs on a terminal.")

set(CPACK_COMPONENT_REPOSITORY_DISPLAY_NAME "Fotoloom repository server")
set(CPACK_DEBIAN_REPOSITORY_PACKAGE_NAME fotoloom-repository)
set(CPACK_DEBIAN_REPOSITORY_PACKAGE_SECTION web)
set(CPACK_DEBIAN_REPOSITORY_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_REPOSITORY_PACKAGE_RECOMMENDS "libqt6sql6-psql")
set(CPACK_COMPONENT_REPOSITORY_DESCRIPTION "shared repository of Fotoloom project descriptions
fotoloom-repository is the HTTP server of a team's shared repository of
Fotoloom project descriptions (starting address, filters, title, category,
comments and a thumbnail, never the pictures). It takes contributions and
ratings, serves a search page with the best rated projects first, and stores
them in SQLite or PostgreSQL. A systemd unit runs it as a dynamic user.")

include(CPack)
