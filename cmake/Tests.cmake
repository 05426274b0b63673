# One GoogleTest program and its registration with CTest:
#   kalvix_test(<name> SOURCES <files...> LIBS <targets...>
#               [GUI] [WX_BASE_ONLY] [DEFINITIONS <defs...>] [DEPENDS <targets...>])
# LIBS names the layers under test and the main (GTest::gtest_main,
# kalvix_gui_test_main, or GTest::gtest with a main of the test's own).
# GUI: the tests show windows on the X display, so they carry the label `gui`
# and run alone: one display has one keyboard focus.
# WX_BASE_ONLY: the test's own sources compile without the GUI part of the
# toolkit, as the layer they test does.
# DEFINITIONS: compile definitions of the test's sources, such as the path of a
# program it runs; DEPENDS: targets that must be built before it runs.
# Each test case is found when ctest runs (PRE_TEST), so a build never runs
# the programs, and gets the environment KALVIX_TEST_ENV.
function(kalvix_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GUI;WX_BASE_ONLY" "" "SOURCES;LIBS;DEFINITIONS;DEPENDS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kalvix_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  if(arg_WX_BASE_ONLY)
    kalvix_wx_base_only(${name})
  endif()
  set(properties ENVIRONMENT "${KALVIX_TEST_ENV}")
  if(arg_GUI)
    list(APPEND properties LABELS gui RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()
