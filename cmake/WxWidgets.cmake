# Two imported targets from wx-config:
#   kalvix::wxbase  - wxBase only (events, threads helpers), for the connection layer
#   kalvix::wxgui   - the GUI toolkit, for controls, fields and the app
# The include directories are SYSTEM so that -Wpedantic stays about our code.
# A chosen layer that needs the toolkit stops the configuration when it is
# missing, naming the package to install.

# Stops the configuration with what to install: a build that quietly left the
# panel out would surprise whoever asked for it.
function(kalvix_wx_missing why)
  message(FATAL_ERROR "wxWidgets 3.2 with GTK is needed by the layers "
                      "'${KALVIX_WX_LAYERS}' of KALVIX_LAYERS, but ${why}. On Debian or "
                      "Ubuntu: apt-get install libwxgtk3.2-dev. The toolkit-free layers "
                      "build without it: -DKALVIX_LAYERS=link;sim;driver")
endfunction()

function(kalvix_wx_target name libs)
  execute_process(COMMAND ${WX_CONFIG} --cxxflags ${libs} RESULT_VARIABLE cxx_status
                  OUTPUT_VARIABLE cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${WX_CONFIG} --libs ${libs} RESULT_VARIABLE ld_status
                  OUTPUT_VARIABLE ldflags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT cxx_status EQUAL 0 OR NOT ld_status EQUAL 0)
    kalvix_wx_missing("${WX_CONFIG} offers no '${libs}' libraries")
  endif()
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

# The chosen layers that need the toolkit: the connection layer wxBase, the
# controls, fields and app the GUI. The toolkit-free layers (the
# ThreadSanitizer build's choice, with the connection layer) need no GUI.
set(KALVIX_WX_LAYERS "")
set(kalvix_wx_gui_needed OFF)
foreach(layer IN ITEMS connection controls fields app)
  if(layer IN_LIST KALVIX_LAYERS)
    list(APPEND KALVIX_WX_LAYERS ${layer})
    if(NOT layer STREQUAL "connection")
      set(kalvix_wx_gui_needed ON)
    endif()
  endif()
endforeach()

if(KALVIX_WX_LAYERS)
  find_program(WX_CONFIG NAMES wx-config)
  if(NOT WX_CONFIG)
    kalvix_wx_missing("wx-config is not installed")
  endif()
  execute_process(COMMAND ${WX_CONFIG} --version OUTPUT_VARIABLE wx_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT wx_version)
    kalvix_wx_missing("${WX_CONFIG} does not run")
  elseif(wx_version VERSION_LESS 3.2)
    kalvix_wx_missing("${WX_CONFIG} is version ${wx_version}")
  endif()
  kalvix_wx_target(kalvix_wxbase "base")
  add_library(kalvix::wxbase ALIAS kalvix_wxbase)
  if(kalvix_wx_gui_needed)
    kalvix_wx_target(kalvix_wxgui "core,base")
    add_library(kalvix::wxgui ALIAS kalvix_wxgui)
  endif()
endif()
