# Warnings for our own targets only; third-party headers come in as SYSTEM.
add_compile_options(-Wall -Wextra -Wpedantic)
if(KALVIX_WERROR)
  add_compile_options(-Werror)
endif()
