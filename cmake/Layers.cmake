# The layers and what each may use. Every src/<layer>/CMakeLists.txt starts with
#   kalvix_layer(<layer> DEPENDS <lower layers...>)
# and every tools/<tool>/CMakeLists.txt with
#   kalvix_tool(<tool> USES <layers...>)
# These declarations are the one place that says which code may include which.
# A layer may use what it declares and, through them, what they declare.
#
# Three things hold the fence:
# - Each layer's targets see headers through an include root of their own that
#   holds only that layer's folder (build/layer_include/<layer>/<layer> links to
#   src/<layer>), so an include of a layer the target does not link fails to
#   compile.
# - A target of a layer or tool that links the target of an undeclared layer
#   stops the configuration.
# - The include-check test (tests/fence) reads the declarations back from
#   kalvix_layers.txt and names the file and line of every include in src/ and
#   tools/ that points up or sideways.
set(KALVIX_LAYER_FILE ${PROJECT_BINARY_DIR}/kalvix_layers.txt)
set(KALVIX_LAYER_INCLUDE_DIR ${PROJECT_BINARY_DIR}/layer_include)
file(WRITE ${KALVIX_LAYER_FILE} "")

# The layers `layer` may use: itself, what it declares, and what those may use.
function(_kalvix_layers_seen_from out)
  set(seen "")
  foreach(layer IN LISTS ARGN)
    get_property(declared GLOBAL PROPERTY KALVIX_LAYER_SEES_${layer} SET)
    if(declared)
      get_property(sees GLOBAL PROPERTY KALVIX_LAYER_SEES_${layer})
      list(APPEND seen ${sees})
    else()
      list(APPEND seen ${layer})  # a layer this build leaves out
    endif()
  endforeach()
  list(REMOVE_DUPLICATES seen)
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# Run at the end of a layer's or tool's folder: fences every target made there.
function(_kalvix_fence_targets owner include_root)
  get_property(allowed GLOBAL PROPERTY KALVIX_OWNER_SEES_${owner})
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    if(include_root)
      set_property(GLOBAL PROPERTY KALVIX_TARGET_LAYER_${target} ${owner})
      foreach(property IN ITEMS INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
        get_target_property(dirs ${target} ${property})
        if(NOT dirs)
          continue()
        endif()
        set(fenced "")
        foreach(dir IN LISTS dirs)
          if(dir STREQUAL "${PROJECT_SOURCE_DIR}/src")
            set(dir ${include_root})
          endif()
          list(APPEND fenced ${dir})
        endforeach()
        set_target_properties(${target} PROPERTIES ${property} "${fenced}")
      endforeach()
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    foreach(lib IN LISTS libs)
      if(NOT TARGET ${lib})
        continue()
      endif()
      get_property(lib_layer GLOBAL PROPERTY KALVIX_TARGET_LAYER_${lib})
      if(lib_layer AND NOT lib_layer IN_LIST allowed)
        message(FATAL_ERROR "${owner}: ${target} links ${lib} of the layer ${lib_layer}, "
                            "which ${owner} does not declare (it may use: ${allowed})")
      endif()
    endforeach()
  endforeach()
endfunction()

function(kalvix_layer layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  set_property(GLOBAL PROPERTY KALVIX_LAYER_DEPENDS_${layer} "${arg_DEPENDS}")
  set_property(GLOBAL APPEND PROPERTY KALVIX_LAYERS_DECLARED ${layer})
  _kalvix_layers_seen_from(seen ${arg_DEPENDS})
  list(PREPEND seen ${layer})
  set_property(GLOBAL PROPERTY KALVIX_LAYER_SEES_${layer} "${seen}")
  set_property(GLOBAL PROPERTY KALVIX_OWNER_SEES_${layer} "${seen}")
  string(REPLACE ";" " " deps "${arg_DEPENDS}")
  file(APPEND ${KALVIX_LAYER_FILE} "${layer}: ${deps}\n")

  set(root ${KALVIX_LAYER_INCLUDE_DIR}/${layer})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${root}/${layer} SYMBOLIC)
  # Deferred to the end of the layer's CMakeLists.txt, once its targets exist.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _kalvix_fence_targets [[${layer}]] [[${root}]])")
endfunction()

# A program under tools/: the layers its code may include and link.
function(kalvix_tool tool)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  _kalvix_layers_seen_from(seen ${arg_USES})
  set_property(GLOBAL PROPERTY KALVIX_OWNER_SEES_tools/${tool} "${seen}")
  set_property(GLOBAL PROPERTY KALVIX_TOOL_DECLARED_${tool} TRUE)
  string(REPLACE ";" " " uses "${arg_USES}")
  file(APPEND ${KALVIX_LAYER_FILE} "tools/${tool}: ${uses}\n")
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _kalvix_fence_targets [[tools/${tool}]] [[]])")
endfunction()
