# The Python module quarn: its C extension quarn._quarn, built against the system's interpreter
# (QUARN_PYTHON, by default Debian's /usr/bin/python3 with python3-dev), the package laid out in the
# build tree as build/python/quarn/ (so that tests import it from there), its installation into
# the interpreter's site directory under the prefix, and the Debian package python3-quarn.
#
# The extension links the library's position-independent objects (quarn_pic_objects) with the
# Unicode data inside, so the module needs no libquarn at run time; a version script leaves it
# only PyInit__quarn, so none of the library's names meets another module's.
#
# Where it is installed depends on the prefix given to `cmake --install`, so that is decided then:
# /usr takes Debian's lib/python3/dist-packages, /usr/local lib/python3.X/dist-packages, any other
# prefix the interpreter's own scheme, lib/python3.X/site-packages (under ~/.local that is the user
# site). QUARN_PYTHON_DIR, relative to the prefix or absolute, overrides it.
#
# The package: `cpack --config CPackConfig-python3-quarn.cmake` in the build folder makes
# python3-quarn_VERSION_ARCH.deb of the component `python` alone; the package quarn (cmake/
# package.cmake) holds no part of it.
#
# Tested by tests/python (ctest's python_module), whose test_install.py installs into a DESTDIR,
# imports the module from there and checks the package with lintian.
set(QUARN_PYTHON_DEFAULT "")
if(EXISTS /usr/bin/python3)
  set(QUARN_PYTHON_DEFAULT /usr/bin/python3)
else()
  find_program(QUARN_PYTHON_FOUND python3)
  if(QUARN_PYTHON_FOUND)
    set(QUARN_PYTHON_DEFAULT ${QUARN_PYTHON_FOUND})
  endif()
endif()
set(QUARN_PYTHON "${QUARN_PYTHON_DEFAULT}" CACHE FILEPATH "The Python interpreter the module quarn is built for")
set(QUARN_PYTHON_DIR "" CACHE PATH "Where the module quarn is installed (default: the interpreter's site directory under the prefix)")

set(QUARN_PYTHON_BUILT OFF)
if(QUARN_PYTHON)
  execute_process(
    COMMAND ${QUARN_PYTHON} -c "import sysconfig, sys
print(sysconfig.get_paths()['include'])
print(sysconfig.get_config_var('EXT_SUFFIX'))
print('%d.%d' % sys.version_info[:2])
schemes = sysconfig.get_scheme_names()
def site(scheme):
    return sysconfig.get_path('platlib', scheme, {'base': '/P', 'platbase': '/P'})[3:]
print(site('deb_system') if 'deb_system' in schemes else site('posix_prefix'))
print(site('posix_local')[len('local/'):] if 'posix_local' in schemes else site('posix_prefix'))
print(site('posix_prefix'))"
    OUTPUT_VARIABLE QUARN_PYTHON_FACTS OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE QUARN_PYTHON_STATUS)
  if(QUARN_PYTHON_STATUS EQUAL 0)
    string(REPLACE "\n" ";" QUARN_PYTHON_FACTS "${QUARN_PYTHON_FACTS}")
    list(GET QUARN_PYTHON_FACTS 0 QUARN_PYTHON_INCLUDE)
    list(GET QUARN_PYTHON_FACTS 1 QUARN_PYTHON_SUFFIX)
    list(GET QUARN_PYTHON_FACTS 2 QUARN_PYTHON_VERSION)
    list(GET QUARN_PYTHON_FACTS 3 QUARN_PYTHON_SITE_USR)
    list(GET QUARN_PYTHON_FACTS 4 QUARN_PYTHON_SITE_USR_LOCAL)
    list(GET QUARN_PYTHON_FACTS 5 QUARN_PYTHON_SITE_OTHER)
    if(EXISTS ${QUARN_PYTHON_INCLUDE}/Python.h)
      set(QUARN_PYTHON_BUILT ON)
    endif()
  endif()
  if(NOT QUARN_PYTHON_BUILT)
    message(STATUS "No Python headers for ${QUARN_PYTHON} (Debian: python3-dev): the module quarn is not built")
  endif()
endif()

if(QUARN_PYTHON_BUILT)
  enable_language(C)
  set(QUARN_PYTHON_PACKAGE ${PROJECT_BINARY_DIR}/python/quarn)
  set(QUARN_PYTHON_SOURCES __init__.py dask.py _quarn.pyi py.typed)
  set(QUARN_PYTHON_COPIES "")
  foreach(name ${QUARN_PYTHON_SOURCES})
    add_custom_command(
      OUTPUT ${QUARN_PYTHON_PACKAGE}/${name}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/python/quarn/${name} ${QUARN_PYTHON_PACKAGE}/${name}
      DEPENDS ${PROJECT_SOURCE_DIR}/python/quarn/${name}
      VERBATIM)
    list(APPEND QUARN_PYTHON_COPIES ${QUARN_PYTHON_PACKAGE}/${name})
  endforeach()

  set(QUARN_PYTHON_EXPORTS ${PROJECT_BINARY_DIR}/python-module.exports)
  file(WRITE ${QUARN_PYTHON_EXPORTS} "{\n  global:\n    PyInit__quarn;\n  local:\n    *;\n};\n")
  add_library(quarn_python MODULE python/quarn/_quarn.c $<TARGET_OBJECTS:quarn_pic_objects> ${QUARN_PYTHON_COPIES})
  set_target_properties(quarn_python PROPERTIES
    OUTPUT_NAME _quarn PREFIX "" SUFFIX "${QUARN_PYTHON_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY ${QUARN_PYTHON_PACKAGE}
    LINKER_LANGUAGE CXX C_STANDARD 11 C_STANDARD_REQUIRED ON C_VISIBILITY_PRESET hidden
    LINK_DEPENDS ${QUARN_PYTHON_EXPORTS})
  target_include_directories(quarn_python PRIVATE ${QUARN_PYTHON_INCLUDE} ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(quarn_python PRIVATE QUARN_VERSION="${PROJECT_VERSION}")
  # The interpreter's own names stay undefined: they are found when it loads the module.
  target_link_options(quarn_python PRIVATE -Wl,--version-script=${QUARN_PYTHON_EXPORTS})
  target_link_libraries(quarn_python PRIVATE ${UTF8PROC_STATIC_LIBRARY})

  # Installed where the prefix given to `cmake --install` (or cpack's /usr) wants it.
  install(CODE "
    set(quarn_python_dir \"${QUARN_PYTHON_DIR}\")
    if(NOT quarn_python_dir)
      if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(quarn_python_dir \"${QUARN_PYTHON_SITE_USR}\")
      elseif(CMAKE_INSTALL_PREFIX STREQUAL \"/usr/local\")
        set(quarn_python_dir \"${QUARN_PYTHON_SITE_USR_LOCAL}\")
      else()
        set(quarn_python_dir \"${QUARN_PYTHON_SITE_OTHER}\")
      endif()
    endif()
    if(NOT IS_ABSOLUTE \"\${quarn_python_dir}\")
      set(quarn_python_dir \"\${CMAKE_INSTALL_PREFIX}/\${quarn_python_dir}\")
    endif()
    file(INSTALL DESTINATION \"\${quarn_python_dir}/quarn\" TYPE FILE
         FILES ${PROJECT_SOURCE_DIR}/python/quarn/__init__.py ${PROJECT_SOURCE_DIR}/python/quarn/dask.py
               ${PROJECT_SOURCE_DIR}/python/quarn/_quarn.pyi ${PROJECT_SOURCE_DIR}/python/quarn/py.typed)
    file(INSTALL DESTINATION \"\${quarn_python_dir}/quarn\" TYPE SHARED_LIBRARY
         FILES \"$<TARGET_FILE:quarn_python>\")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                      \"\$ENV{DESTDIR}\${quarn_python_dir}/quarn/$<TARGET_FILE_NAME:quarn_python>\")
    endif()
  " COMPONENT python)

  # python3-quarn: the component `python` under /usr, with the dependencies of the module.
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\2" QUARN_PYTHON_MINOR "${QUARN_PYTHON_VERSION}")
  math(EXPR QUARN_PYTHON_MINOR_NEXT "${QUARN_PYTHON_MINOR} + 1")
  string(REGEX REPLACE "^([0-9]+)\\..*$" "\\1.${QUARN_PYTHON_MINOR_NEXT}" QUARN_PYTHON_NEXT "${QUARN_PYTHON_VERSION}")
  # Files of the package alone: its copyright and changelog (those of quarn).
  set(QUARN_PYTHON_PACKAGE_DIR ${PROJECT_BINARY_DIR}/python-package-only)
  set(QUARN_PYTHON_DOC_DIR ${QUARN_PYTHON_PACKAGE_DIR}/usr/share/doc/python3-quarn)
  add_custom_command(
    OUTPUT ${QUARN_PYTHON_DOC_DIR}/copyright ${QUARN_PYTHON_DOC_DIR}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUARN_PYTHON_DOC_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/LICENSE ${QUARN_PYTHON_DOC_DIR}/copyright
    COMMAND ${CMAKE_COMMAND} -E copy ${QUARN_COMPRESSED_DIR}/changelog.gz ${QUARN_PYTHON_DOC_DIR}/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE ${QUARN_COMPRESSED_DIR}/changelog.gz
    VERBATIM)
  add_custom_target(quarn_python_package_docs ALL
                    DEPENDS ${QUARN_PYTHON_DOC_DIR}/copyright ${QUARN_PYTHON_DOC_DIR}/changelog.gz)
  # The compressed changelog is made by quarn_compressed_docs: without the order between the two
  # targets a parallel build runs its rule in both at once, and one gzip finds the copy gone.
  add_dependencies(quarn_python_package_docs quarn_compressed_docs)
  file(WRITE ${PROJECT_BINARY_DIR}/CPackConfig-python3-quarn.cmake "
include(\"${PROJECT_BINARY_DIR}/CPackConfig.cmake\")
set(CPACK_PACKAGE_NAME python3-quarn)
set(CPACK_DEBIAN_PACKAGE_NAME python3-quarn)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION python)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY \"approximate text search from Python (quarn)\")
set(CPACK_PACKAGE_DESCRIPTION \"The Python module quarn: compile a quarn pattern (up to 8 errors,
classes, wildcards, regular expressions, AND/OR terms) and search str, bytes,
files and trees with it, without the GIL; quarn.dask.grep searches files split
into blocks on a Dask cluster.\")
set(CPACK_INSTALL_CMAKE_PROJECTS \"${PROJECT_BINARY_DIR};${PROJECT_NAME};python;/\")
set(CPACK_INSTALLED_DIRECTORIES \"${QUARN_PYTHON_PACKAGE_DIR};.\")
set(CPACK_DEBIAN_PACKAGE_DEPENDS \"python3 (>= ${QUARN_PYTHON_VERSION}), python3 (<< ${QUARN_PYTHON_NEXT})\")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS \"python3-dask, python3-distributed\")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_OUTPUT_CONFIG_FILE \"${PROJECT_BINARY_DIR}/CPackConfig-python3-quarn.cmake\")
")
endif()
