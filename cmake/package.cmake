# `cpack -G DEB` (from the build folder): a Debian package that installs under /usr what
# cmake/install.cmake lists, with the programs stripped, and lintian's overrides of the package.
# The programs are linked statically (the C and C++ runtimes in them), so the package depends on
# no shared library; cmake/quarn.lintian-overrides records that this is meant. The package's
# changelog is cmake/changelog, in Debian's format: its newest entry names the project's version
# (scripts/check-install compares them, and runs lintian on the package).
set(CPACK_PACKAGE_NAME quarn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the quarn authors")
set(CPACK_PACKAGE_CONTACT "the quarn authors <quarn@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "approximate text search: find what you meant, also misspelt")
set(CPACK_PACKAGE_DESCRIPTION "quarn searches files or standard input for a pattern and writes the
matching records. A pattern may match with up to 8 errors (inserted, deleted
or substituted characters), also with classes, wildcards, exact parts, full
regular expressions, files of many patterns and AND/OR terms. The package
holds the programs quarn (quarn2) and quarndos, their manual pages and bash
completion, and the static library libquarn.a with its header, CMake package
and pkg-config file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Files of the package alone, not of `cmake --install`: the tree below package-only/ goes into
# the package as it is, under its root.
set(QUARN_PACKAGE_ONLY_DIR ${PROJECT_BINARY_DIR}/package-only)
configure_file(cmake/quarn.lintian-overrides
               ${QUARN_PACKAGE_ONLY_DIR}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides/quarn COPYONLY)
set(CPACK_INSTALLED_DIRECTORIES "${QUARN_PACKAGE_ONLY_DIR};.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A program that links libquarn.a needs a C++ compiler's runtime; the programs need nothing of it.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "g++, pkg-config")
# The shared library (the component `shared` of cmake/install.cmake) stays out of this package:
# it needs the C library at run time, and a shared library belongs to a package of its own.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
include(CPack)
