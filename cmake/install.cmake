# What `cmake --install` puts under the prefix (any prefix; DESTDIR is honoured):
#   bin/quarn2, bin/quarndos, bin/quarn (a link to quarn2)
#   lib/libquarn.a, include/quarn.h, lib/cmake/quarn/ (find_package(quarn) -> quarn::quarn),
#   lib/pkgconfig/quarn.pc
#   share/man/man1/quarn.1, quarn2.1, quarndos.1, share/man/man3/quarn.3
#   share/bash-completion/completions/quarn, quarn2, quarndos
#   share/doc/quarn/copyright, README.md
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

install(FILES man/quarn.1 man/quarn2.1 man/quarndos.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES man/quarn.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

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
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
