# One GoogleTest program and its registration with CTest:
#   kalvix_test(<name> SOURCES <files...> LIBS <targets...>
#               [GUI] [WX_BASE_ONLY] [DEFINITIONS <defs...>] [DEPENDS <targets...>])
# LIBS names the layers under test and the main (GTest::gtest_main,
# kalvix_gui_test_main, or GTest::gtest with a main of the test's own).
# GUI: the tests show windows, so they carry the label `gui`, and each test
# (and the listing of them) runs under scripts/with-x.sh on an X display and a
# window manager of its own: one display has one keyboard focus, and with one
# each the GUI tests run side by side.
# WX_BASE_ONLY: the test's own sources compile without the GUI part of the
# toolkit, as the layer they test does.
# TEST_FILTER: a gtest filter; only the tests it passes are registered one by
# one (the others are registered by hand, e.g. to run alone).
# DEFINITIONS: compile definitions of the test's sources, such as the path of a
# program it runs; DEPENDS: targets that must be built before it runs.
# Each test case is found when ctest runs (PRE_TEST), so a build never runs
# the programs, and gets the environment KALVIX_TEST_ENV.
# A command prefix that runs a program on a private X display with a window
# manager, and pseudo-terminals of its own, for the GUI tests.
set(KALVIX_WITH_X ${PROJECT_SOURCE_DIR}/scripts/with-x.sh --own-pts)

function(kalvix_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GUI;WX_BASE_ONLY" "TEST_FILTER" "SOURCES;LIBS;DEFINITIONS;DEPENDS")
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
    # gtest_discover_tests runs the listing and every test through the
    # target's emulator.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${KALVIX_WITH_X}")
    list(APPEND properties LABELS gui)
  endif()
  set(filter "")
  if(arg_TEST_FILTER)
    set(filter TEST_FILTER "${arg_TEST_FILTER}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST ${filter} PROPERTIES ${properties})
endfunction()
