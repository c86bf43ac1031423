# The qgrep command: grep's options and output over a matcher (src/qgrep/), its tests and what
# `cmake --install` puts in place for it:
#   bin/qgrep and share/bash-completion/completions/qgrep (the manual page, compressed with the
#   others, in cmake/install.cmake)
# The file filter and the decompression are the library qgrep_support (cmake/qgrep.cmake); the
# matcher (grep's syntax, its translation onto quarn's engines, the exact matcher) is the library
# qgrep_matcher, linked with quarn's own, so that its unit tests link it too.
set(QGREP_MATCHER_SOURCES grep_syntax.cpp bool_query.cpp tree_matcher.cpp quarn_translation.cpp
    quarn_matcher.cpp matcher_factory.cpp)
list(TRANSFORM QGREP_MATCHER_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/src/qgrep/)
add_library(qgrep_matcher STATIC ${QGREP_MATCHER_SOURCES})
target_include_directories(qgrep_matcher PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
# The core calls into the platform layer and the layer into the core: linked as a group, as the
# programs are.
target_link_libraries(qgrep_matcher PUBLIC -Wl,--start-group quarncore quarnplat_os2 -Wl,--end-group)

file(GLOB QGREP_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/qgrep/*.cpp)
list(REMOVE_ITEM QGREP_SOURCES ${PROJECT_SOURCE_DIR}/src/qgrep/file_filter.cpp
     ${PROJECT_SOURCE_DIR}/src/qgrep/decompress.cpp ${QGREP_MATCHER_SOURCES})
add_executable(qgrep ${QGREP_SOURCES})
target_include_directories(qgrep PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qgrep PRIVATE qgrep_matcher qgrep_support)
target_compile_definitions(qgrep PRIVATE QGREP_VERSION="${PROJECT_VERSION}")
if(NOT QUARN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # As the other programs: no shared runtime to load at every start.
  target_link_options(qgrep PRIVATE -static)
endif()

install(TARGETS qgrep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/completions/qgrep.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME qgrep)

if(QUARN_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # The unit tests of the matcher's parts (their executables are made by cmake/qgrep.cmake).
  foreach(name grep_syntax_test tree_matcher_test quarn_translation_test bool_query_test)
    if(TARGET qgrep_${name})
      target_link_libraries(qgrep_${name} PRIVATE qgrep_matcher)
    endif()
  endforeach()
  # Against GNU grep 3.8 on random command lines (a short run; the long one is run by hand).
  add_test(NAME qgrep_grep_differential
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/qgrep/grep_differential.py
                   $<TARGET_FILE:qgrep> --seed 1 --count 800)
  set_tests_properties(qgrep_grep_differential PROPERTIES TIMEOUT 600)
  # Searches with errors against quarn2 on the same text.
  add_test(NAME qgrep_approximate_random
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/qgrep/approximate_random.py
                   $<TARGET_FILE:qgrep> $<TARGET_FILE:quarn2> 1 300)
  set_tests_properties(qgrep_approximate_random PROPERTIES TIMEOUT 300)
  add_test(NAME qgrep_cases
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/qgrep/qgrep_cases.py $<TARGET_FILE:qgrep>)
  set_tests_properties(qgrep_cases PROPERTIES TIMEOUT 300)
endif()
