# Target programs run under Wine in one isolated prefix per build tree.
set(VARNU_WINE_ROOT "${CMAKE_BINARY_DIR}/wine")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/wine-run.sh;${VARNU_WINE_ROOT}")

# Every test needs the prefix up; it is stopped after the last one.
function(varnu_test_properties name)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine
        ENVIRONMENT "VARNU_TEST_HELPERS=${CMAKE_BINARY_DIR}/tests/helpers" ${ARGN})
endfunction()

# A GoogleTest program from the given sources, run under Wine as one test.
function(varnu_unit_test name)
    cmake_parse_arguments(arg "" "" "SOURCES;LIBS;ARGS" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS} test_support gtest gtest_main)
    add_test(NAME ${name} COMMAND ${name} ${arg_ARGS})
    varnu_test_properties(${name})
endfunction()
