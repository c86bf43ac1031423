# The installed library libquarn.a: the core, the OS/2 platform layer and the Unicode data in one
# archive, that shows a program only the names of cmake/quarn.exports (those of include/quarn.h).
#
# A static archive has no notion of its own names: every global symbol of every member is seen by
# the program that links it, so the library's internals (COUNT, D, Init, table, all of utf8proc)
# would clash with a program's own names. The archive therefore holds one member, made in two
# steps:
#   1. ld -r links the core and platform objects, and the members of the Unicode library that they
#      use, into one relocatable object: every reference between them is resolved inside it;
#   2. objcopy keeps global the names of the list and makes every other defined name local. It also
#      dissolves the COMDAT groups (their sections stay): a group is known by its name, and the
#      linker would drop our copy of an inline function for a program's copy of the same name,
#      leaving our references, local by now, pointing into a discarded section.
# GCC gives the statics of inline functions the binding STB_GNU_UNIQUE, which objcopy cannot make
# local, so the library's objects are compiled with -fno-gnu-unique (a binding that only dlopen
# heeds). The programs and the unit tests link the objects themselves, with every name visible.
#
# A shared libquarn.so, when there is one, is one more target: the same objects, a SOVERSION and
# -Wl,--version-script=${QUARN_EXPORTS}.
# Tested by scripts/check-install: the archive's defined globals against the header's names, and
# tests/install/c/own_names.c, which defines many of the internal names itself.
if(NOT CMAKE_LINKER OR NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "libquarn.a is made with ld -r and objcopy (binutils): not found")
endif()
set(QUARN_EXPORTS ${PROJECT_SOURCE_DIR}/cmake/quarn.exports)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUARN_EXPORTS})
file(STRINGS ${QUARN_EXPORTS} QUARN_EXPORTED_NAMES REGEX "^[ \t]+[A-Za-z_][A-Za-z0-9_]*;$")
list(TRANSFORM QUARN_EXPORTED_NAMES REPLACE "[ \t;]" "")
list(JOIN QUARN_EXPORTED_NAMES "\n" QUARN_EXPORTED_LINES)
set(QUARN_EXPORTED_NAMES_FILE ${PROJECT_BINARY_DIR}/quarn-exported-names.txt)
file(GENERATE OUTPUT ${QUARN_EXPORTED_NAMES_FILE} CONTENT "${QUARN_EXPORTED_LINES}\n")

foreach(objects quarn_core_objects quarn_os2_objects)
  target_compile_options(${objects} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
endforeach()

# The Unicode library goes inside when it is an archive; a shared one stays a dependency.
set(QUARN_ARCHIVED_LIBRARIES "")
if(UTF8PROC_STATIC_LIBRARY MATCHES "\\.a$")
  list(APPEND QUARN_ARCHIVED_LIBRARIES ${UTF8PROC_STATIC_LIBRARY})
endif()

set(QUARN_LINKED_OBJECT ${PROJECT_BINARY_DIR}/quarn-linked.o)
set(QUARN_LIBRARY_OBJECT ${PROJECT_BINARY_DIR}/quarn.o)
add_custom_command(
  OUTPUT ${QUARN_LIBRARY_OBJECT}
  COMMAND ${CMAKE_LINKER} -r -o ${QUARN_LINKED_OBJECT}
          $<TARGET_OBJECTS:quarn_core_objects> $<TARGET_OBJECTS:quarn_os2_objects>
          ${QUARN_ARCHIVED_LIBRARIES}
  COMMAND ${CMAKE_OBJCOPY} --remove-section=.group --keep-global-symbols=${QUARN_EXPORTED_NAMES_FILE}
          ${QUARN_LINKED_OBJECT} ${QUARN_LIBRARY_OBJECT}
  DEPENDS quarn_core_objects quarn_os2_objects
          $<TARGET_OBJECTS:quarn_core_objects> $<TARGET_OBJECTS:quarn_os2_objects>
          ${QUARN_ARCHIVED_LIBRARIES} ${QUARN_EXPORTED_NAMES_FILE}
  COMMENT "Linking the library's objects into quarn.o, only the exported names global"
  COMMAND_EXPAND_LISTS VERBATIM)
set_source_files_properties(${QUARN_LIBRARY_OBJECT} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)

add_library(quarn STATIC ${QUARN_LIBRARY_OBJECT})
set_target_properties(quarn PROPERTIES LINKER_LANGUAGE CXX)
target_include_directories(quarn INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
if(NOT UTF8PROC_STATIC_LIBRARY MATCHES "\\.a$")
  target_link_libraries(quarn INTERFACE ${UTF8PROC_STATIC_LIBRARY})
endif()

# The shared library libquarn.so: the same sources compiled as position-independent code (the
# programs keep their own objects, which need not be), linked with the Unicode data inside and
# the version script, so that it too shows only the names of include/quarn.h.
file(GLOB QUARN_PIC_SOURCES CONFIGURE_DEPENDS
  src/core/*.cpp src/driver/*.cpp src/pattern/*.cpp src/engines/*.cpp src/output/*.cpp
  src/platform/common/*.cpp src/platform/os2/*.cpp)
add_library(quarn_pic_objects OBJECT ${QUARN_PIC_SOURCES})
set_target_properties(quarn_pic_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(quarn_pic_objects PRIVATE include src ${UTF8PROC_INCLUDE_DIR})
target_compile_definitions(quarn_pic_objects PRIVATE UTF8PROC_STATIC)
target_compile_options(quarn_pic_objects PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
add_library(quarn_shared SHARED $<TARGET_OBJECTS:quarn_pic_objects>)
set_target_properties(quarn_shared PROPERTIES OUTPUT_NAME quarn VERSION ${PROJECT_VERSION}.0
                      SOVERSION ${PROJECT_VERSION_MAJOR} LINK_DEPENDS ${QUARN_EXPORTS})
target_link_options(quarn_shared PRIVATE -Wl,--version-script=${QUARN_EXPORTS} -Wl,--no-undefined)
target_link_libraries(quarn_shared PRIVATE ${UTF8PROC_STATIC_LIBRARY})
target_include_directories(quarn_shared INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
