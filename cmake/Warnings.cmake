# Warnings for our own targets only; third-party headers come in as SYSTEM.
target_compile_options(kalvix_build_flags INTERFACE -Wall -Wextra -Wpedantic)
if(KALVIX_WERROR)
  target_compile_options(kalvix_build_flags INTERFACE -Werror)
endif()
