# What `cmake --install` puts under the prefix (any prefix; DESTDIR is honoured):
#   bin/quarn2, bin/quarndos, bin/quarn (a link to quarn2)
#   lib/libquarn.a, lib/libquarn.so.3 (libquarn.so.3.35.0), include/quarn.h, lib/cmake/quarn/ (find_package(quarn) -> quarn::quarn),
#   lib/pkgconfig/quarn.pc
#   share/man/man1/quarn.1.gz, quarn2.1.gz, quarndos.1.gz, qgrep.1.gz, share/man/man3/quarn.3.gz
#   share/bash-completion/completions/quarn, quarn2, quarndos
#   share/doc/quarn/copyright, README.md, changelog.gz
# scripts/check-install installs into a DESTDIR and checks every piece of this list.
set(CMAKE_INSTALL_LIBDIR lib CACHE PATH "Object code libraries (lib)")
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS quarn2 quarndos RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The command's plain name: a relative link, so that the tree may be moved or staged.
install(CODE "
  set(quarn_bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  message(STATUS \"Installing: \${quarn_bindir}/quarn -> quarn2\")
  file(CREATE_LINK quarn2 \"\${quarn_bindir}/quarn\" SYMBOLIC)
")

install(TARGETS quarn EXPORT quarnTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/quarn.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The shared library beside the archive (libquarn.so.3 with its soname and the link for -lquarn);
# pkg-config and find_package keep naming the archive, which needs nothing at run time.
install(TARGETS quarn_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP COMPONENT shared)

set(QUARN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quarn)
install(EXPORT quarnTargets NAMESPACE quarn:: DESTINATION ${QUARN_CMAKE_DIR})
configure_package_config_file(cmake/quarnConfig.cmake.in ${PROJECT_BINARY_DIR}/quarnConfig.cmake
                              INSTALL_DESTINATION ${QUARN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quarnConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quarnConfig.cmake ${PROJECT_BINARY_DIR}/quarnConfigVersion.cmake
        DESTINATION ${QUARN_CMAKE_DIR})

configure_file(cmake/quarn.pc.in ${PROJECT_BINARY_DIR}/quarn.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quarn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual pages and the changelog are installed compressed, as man and Debian's policy expect:
# gzip -9n, without a name or a time stamp, so that the same sources give the same bytes.
find_program(GZIP_PROGRAM gzip)
if(NOT GZIP_PROGRAM)
  message(FATAL_ERROR "gzip not found: the manual pages are installed compressed")
endif()
set(QUARN_COMPRESSED_DIR ${PROJECT_BINARY_DIR}/compressed)
set(QUARN_COMPRESSED_FILES "")
foreach(source man/quarn.1 man/quarn2.1 man/quarndos.1 man/qgrep.1 man/quarn.3 cmake/changelog)
  get_filename_component(name ${source} NAME)
  set(compressed ${QUARN_COMPRESSED_DIR}/${name}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARN_COMPRESSED_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${QUARN_COMPRESSED_DIR}/${name}
    COMMAND ${GZIP_PROGRAM} -9nf ${QUARN_COMPRESSED_DIR}/${name}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND QUARN_COMPRESSED_FILES ${compressed})
endforeach()
add_custom_target(quarn_compressed_docs ALL DEPENDS ${QUARN_COMPRESSED_FILES})
install(FILES ${QUARN_COMPRESSED_DIR}/quarn.1.gz ${QUARN_COMPRESSED_DIR}/quarn2.1.gz
              ${QUARN_COMPRESSED_DIR}/quarndos.1.gz ${QUARN_COMPRESSED_DIR}/qgrep.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QUARN_COMPRESSED_DIR}/quarn.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# bash-completion loads a completion by the command's name: one file, and a name for each command.
set(QUARN_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES completions/quarn.bash DESTINATION ${QUARN_COMPLETION_DIR} RENAME quarn)
install(CODE "
  set(quarn_completions \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUARN_COMPLETION_DIR}\")
  foreach(name quarn2 quarndos)
    message(STATUS \"Installing: \${quarn_completions}/\${name} -> quarn\")
    file(CREATE_LINK quarn \"\${quarn_completions}/\${name}\" SYMBOLIC)
  endforeach()
")

install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(FILES README.md ${QUARN_COMPRESSED_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
