# qgrep's support units: which files a tree walk takes (src/qgrep/file_filter.cpp) and compressed
# input (src/qgrep/decompress.cpp), as the static library qgrep_support, with their tests.
#
# The compression libraries are linked from their static archives, as the programs link
# statically (Debian's zlib1g-dev, libbz2-dev, liblzma-dev, libzstd-dev; scripts/install-deps).
foreach(lib z bz2 lzma zstd)
  string(TOUPPER ${lib} var)
  find_library(QGREP_${var}_STATIC_LIBRARY NAMES lib${lib}.a REQUIRED)
endforeach()

add_library(qgrep_support STATIC src/qgrep/file_filter.cpp src/qgrep/decompress.cpp)
target_include_directories(qgrep_support PUBLIC src PRIVATE ${UTF8PROC_INCLUDE_DIR})
target_compile_definitions(qgrep_support PRIVATE UTF8PROC_STATIC)
target_link_libraries(qgrep_support PUBLIC ${UTF8PROC_STATIC_LIBRARY}
  ${QGREP_ZSTD_STATIC_LIBRARY} ${QGREP_LZMA_STATIC_LIBRARY} ${QGREP_BZ2_STATIC_LIBRARY}
  ${QGREP_Z_STATIC_LIBRARY})

if(QUARN_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(QGREP_TEST_DIR ${PROJECT_SOURCE_DIR}/tests/qgrep)

  # One executable for each unit-test file.
  file(GLOB QGREP_UNIT_TESTS CONFIGURE_DEPENDS ${QGREP_TEST_DIR}/*_test.cpp)
  foreach(src ${QGREP_UNIT_TESTS})
    get_filename_component(name ${src} NAME_WE)
    add_executable(qgrep_${name} ${src})
    target_link_libraries(qgrep_${name} PRIVATE qgrep_support GTest::gtest GTest::gtest_main)
    add_test(NAME qgrep_${name} COMMAND qgrep_${name})
    set_tests_properties(qgrep_${name} PROPERTIES TIMEOUT 600)
  endforeach()

  # A walk as qgrep's makes it, printing the files it takes: the random tests compare it, and the
  # command's own walk, with git and with grep.
  add_executable(qgrep_filter_walk ${QGREP_TEST_DIR}/filter_walk.cpp)
  target_link_libraries(qgrep_filter_walk PRIVATE qgrep_support)
  add_test(NAME qgrep_ignore_random
           COMMAND ${Python3_EXECUTABLE} ${QGREP_TEST_DIR}/ignore_random.py $<TARGET_FILE:qgrep_filter_walk> 1 150
                   $<TARGET_FILE:qgrep>)
  add_test(NAME qgrep_grep_options_random
           COMMAND ${Python3_EXECUTABLE} ${QGREP_TEST_DIR}/grep_options_random.py $<TARGET_FILE:qgrep_filter_walk> 1 300
                   $<TARGET_FILE:qgrep>)
  set_tests_properties(qgrep_ignore_random qgrep_grep_options_random PROPERTIES TIMEOUT 600)
endif()
