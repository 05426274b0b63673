# Two imported targets from wx-config:
#   kalvix::wxbase  - wxBase only (events, threads helpers), for the connection layer
#   kalvix::wxgui   - the GUI toolkit, for controls, fields and the app
# The include directories are SYSTEM so that -Wpedantic stays about our code.
find_program(WX_CONFIG NAMES wx-config)

function(kalvix_wx_target name libs)
  execute_process(COMMAND ${WX_CONFIG} --cxxflags ${libs}
                  OUTPUT_VARIABLE cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${WX_CONFIG} --libs ${libs}
                  OUTPUT_VARIABLE ldflags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(cxxflags UNIX_COMMAND "${cxxflags}")
  separate_arguments(ldflags UNIX_COMMAND "${ldflags}")
  set(includes "")
  set(defines "")
  set(options "")
  foreach(flag IN LISTS cxxflags)
    if(flag MATCHES "^-I(.*)")
      list(APPEND includes ${CMAKE_MATCH_1})
    elseif(flag STREQUAL "-DwxUSE_GUI=0")
      # Not passed on: a program that links a base-only layer beside the GUI
      # (the app, kalvix-bench) compiles with the GUI on. Base-only layers set
      # it on their own sources with kalvix_wx_base_only().
    elseif(flag MATCHES "^-D(.*)")
      list(APPEND defines ${CMAKE_MATCH_1})
    else()
      list(APPEND options ${flag})
    endif()
  endforeach()
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${includes}"
    INTERFACE_INCLUDE_DIRECTORIES "${includes}"
    INTERFACE_COMPILE_DEFINITIONS "${defines}"
    INTERFACE_COMPILE_OPTIONS "${options}"
    INTERFACE_LINK_LIBRARIES "${ldflags}")
endfunction()

# Compiles a target's own sources without the GUI part of the toolkit, so the
# compiler proves the layer never reaches for a window.
function(kalvix_wx_base_only target)
  target_compile_definitions(${target} PRIVATE wxUSE_GUI=0)
endfunction()

if(WX_CONFIG)
  kalvix_wx_target(kalvix_wxbase "base")
  kalvix_wx_target(kalvix_wxgui "core,base")
  add_library(kalvix::wxbase ALIAS kalvix_wxbase)
  add_library(kalvix::wxgui ALIAS kalvix_wxgui)
endif()
