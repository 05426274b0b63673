# The programs we ship are hardened as Debian hardens its own: the relocations
# are bound at start and then made read-only (relro, now), and glibc checks the
# sizes of string and memory calls it can see (_FORTIFY_SOURCE=2). Fortify
# needs the optimizer, so a Debug build goes without it; so do sanitizer
# builds, whose own checks of those calls take its place.
if(NOT KALVIX_SANITIZE)
  target_compile_definitions(kalvix_build_flags INTERFACE
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  target_link_options(kalvix_build_flags INTERFACE LINKER:-z,relro,-z,now)
endif()
