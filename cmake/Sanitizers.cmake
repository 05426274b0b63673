# GCC's -Wmaybe-uninitialized misfires on instrumented code (std::variant and
# std::optional copies under -fsanitize); the plain build keeps the warning.
if(NOT KALVIX_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(kalvix_build_flags INTERFACE -Wno-maybe-uninitialized)
endif()

# Instrumented code at -O1, the level the sanitizers are made for, with line
# tables only (-g1): enough for every file and line of a report, for a part of
# the compile and link time that full debug information costs. They come
# after the build type's -O2 -g and override them.
if(NOT KALVIX_SANITIZE STREQUAL "")
  target_compile_options(kalvix_build_flags INTERFACE -O1 -g1)
endif()

# The link options reach every program through kalvix_build_flags, the test
# programs included, so the sanitizers' runtimes are linked where main() is.
if(KALVIX_SANITIZE STREQUAL "address")
  target_compile_options(kalvix_build_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(kalvix_build_flags INTERFACE -fsanitize=address,undefined)
elseif(KALVIX_SANITIZE STREQUAL "thread")
  target_compile_options(kalvix_build_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(kalvix_build_flags INTERFACE -fsanitize=thread)
elseif(NOT KALVIX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KALVIX_SANITIZE must be empty, 'address' or 'thread'")
endif()
