# zr_add_library(<name> [DEPS <targets>...])
#   One static library per subsystem folder, named zr_<name>, built from every
#   .cpp in the calling folder. A folder holding only headers becomes an
#   INTERFACE library. Sources include each other as "<folder>/<file>.h".
function(zr_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(zr_${name} STATIC ${sources})
    target_include_directories(zr_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zr_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(zr_${name} INTERFACE)
    target_include_directories(zr_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zr_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zr_add_tests(<name> [DEPS <targets>...])
#   One GoogleTest executable, <name>_tests, from every *_test.cpp in the
#   calling folder; each test is registered with CTest under the label <name>.
function(zr_add_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} zr_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name}_tests
    PROPERTIES LABELS ${name} ${THEQUARN_TEST_ENVIRONMENT}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
endfunction()

# zr_add_bench(<name> [DEPS <targets>...]): a Google Benchmark executable from
# <name>.cpp in the calling folder. Run by hand, never by CTest.
function(zr_add_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
