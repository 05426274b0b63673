# Precompiled headers for the targets that include the GUI toolkit or
# GoogleTest: their headers are most of what each of those files compiles
# (a window test reads some 180,000 lines before its own). Three targets hold
# one precompiled header each, and every user reuses it:
#   kalvix_pch_gui       the standard library and the toolkit, for the GUI layers,
#                        the panel and the bench
#   kalvix_pch_gui_test  the same with GoogleTest, for the tests that show windows
#   kalvix_pch_test      the standard library and GoogleTest, for the other tests
# The toolkit-free layers and tools get none: clang-tidy reads their compile
# commands and cannot read GCC's precompiled headers, and they compile quickly.
# scripts/build.sh turns them off where ccache is used, since a compiler cache
# shares little between folders whose precompiled headers differ.
option(KALVIX_PCH "Precompile the toolkit and GoogleTest headers" ON)

set(kalvix_pch_std <algorithm> <chrono> <functional> <map> <memory> <optional> <set>
    <string> <string_view> <utility> <variant> <vector>)
set(kalvix_pch_wx <wx/app.h> <wx/button.h> <wx/dialog.h> <wx/event.h> <wx/frame.h>
    <wx/intl.h> <wx/menu.h> <wx/panel.h> <wx/settings.h> <wx/sizer.h> <wx/stattext.h>
    <wx/string.h> <wx/textctrl.h> <wx/timer.h>)
set(kalvix_pch_gtest <gtest/gtest.h>)

function(_kalvix_pch_target name)
  set(source ${PROJECT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The sources of ${name} are its headers.\n")
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE kalvix_build_flags ${ARGN})
endfunction()

# Whether `target` links `wanted` (the name of a target, not an alias), directly
# or through the libraries it links.
function(_kalvix_links target wanted out)
  set(found FALSE)
  set(pending ${target})
  set(seen "")
  while(pending AND NOT found)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    if(item STREQUAL wanted)
      set(found TRUE)
      break()
    endif()
    get_target_property(imported ${item} IMPORTED)
    get_target_property(type ${item} TYPE)
    set(libs "")
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(libs ${item} LINK_LIBRARIES)
    else()
      get_target_property(libs ${item} INTERFACE_LINK_LIBRARIES)
    endif()
    if(libs)
      list(APPEND pending ${libs})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

if(KALVIX_PCH)
  if(TARGET kalvix::wxgui)
    _kalvix_pch_target(kalvix_pch_gui kalvix::wxgui)
    target_precompile_headers(kalvix_pch_gui PRIVATE ${kalvix_pch_std} ${kalvix_pch_wx})
    _kalvix_pch_target(kalvix_pch_gui_test kalvix::wxgui GTest::gtest)
    target_precompile_headers(kalvix_pch_gui_test PRIVATE
      ${kalvix_pch_std} ${kalvix_pch_wx} <wx/uiaction.h> ${kalvix_pch_gtest})
  endif()
  _kalvix_pch_target(kalvix_pch_test GTest::gtest)
  target_precompile_headers(kalvix_pch_test PRIVATE ${kalvix_pch_std} ${kalvix_pch_gtest})
endif()

# Gives `target` the precompiled header that fits what it links, if any.
function(kalvix_precompile target)
  if(NOT KALVIX_PCH)
    return()
  endif()
  set(gui FALSE)
  set(base FALSE)
  if(TARGET kalvix_wxgui)
    _kalvix_links(${target} kalvix_wxgui gui)
  endif()
  if(TARGET kalvix_wxbase)
    _kalvix_links(${target} kalvix_wxbase base)
  endif()
  _kalvix_links(${target} GTest::gtest gtest)
  if(base AND NOT gui)
    # The toolkit's definitions (_FILE_OFFSET_BITS among them) change what the
    # C library's headers declare, so a header precompiled without them does
    # not fit; the connection layer's few tests go without.
    return()
  elseif(gui AND gtest)
    target_precompile_headers(${target} REUSE_FROM kalvix_pch_gui_test)
  elseif(gui)
    target_precompile_headers(${target} REUSE_FROM kalvix_pch_gui)
  elseif(gtest)
    target_precompile_headers(${target} REUSE_FROM kalvix_pch_test)
  endif()
endfunction()
