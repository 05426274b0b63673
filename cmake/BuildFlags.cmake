# The compile and link flags of our own targets: warnings, sanitizers and
# hardening. They sit on one INTERFACE library, kalvix_build_flags, rather
# than on the directory, so a third-party target added to the build (or an
# imported one) compiles as its authors meant. The end of the top-level
# CMakeLists.txt links it to every target our folders define (PRIVATE: a static
# library still hands the link options on to the programs that link it), so a
# new library, tool or test cannot miss it. It belongs to no layer, so the
# fence in cmake/Layers.cmake lets it through.
add_library(kalvix_build_flags INTERFACE)

include(${CMAKE_CURRENT_LIST_DIR}/Warnings.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Sanitizers.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Hardening.cmake)

# The targets that `dir` and its subfolders make, with sources of their own
# (no custom targets, no INTERFACE libraries), into `out`.
function(kalvix_targets_under dir out)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    list(APPEND found ${target})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    kalvix_targets_under(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
