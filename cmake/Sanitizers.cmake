# GCC's -Wmaybe-uninitialized misfires on instrumented code (std::variant and
# std::optional copies under -fsanitize); the plain build keeps the warning.
if(NOT KALVIX_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()

if(KALVIX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
elseif(KALVIX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KALVIX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KALVIX_SANITIZE must be empty, 'address' or 'thread'")
endif()
