# The Debian package of the four programs: `cpack -G DEB` in the build folder
# makes kalvix_<version>_<arch>.deb. The man pages are made from each
# program's own --help text, so they cannot drift from it.

find_program(HELP2MAN help2man)
find_program(GZIP gzip)

set(KALVIX_PACKAGED_TOOLS "")
foreach(tool IN ITEMS kalvix kalvixctl kalvix-sim kalvix-gateway)
  if(TARGET ${tool})
    list(APPEND KALVIX_PACKAGED_TOOLS ${tool})
  endif()
endforeach()

# A sanitizer build's programs are no release: they get no man pages (their
# run at build time would also report the toolkit's lifetime allocations).
if(HELP2MAN AND GZIP AND NOT KALVIX_SANITIZE)
  set(man_dir ${PROJECT_BINARY_DIR}/man)
  set(man_pages "")
  foreach(tool IN LISTS KALVIX_PACKAGED_TOOLS)
    set(include ${PROJECT_SOURCE_DIR}/docs/man/${tool}.h2m)
    file(STRINGS ${include} name_line REGEX "^#name ")
    string(REGEX REPLACE "^#name " "" name "${name_line}")
    add_custom_command(OUTPUT ${man_dir}/${tool}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
      COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C LANGUAGE=
              ${HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
              --name=${name} --include=${include} --output=${man_dir}/${tool}.1
              $<TARGET_FILE:${tool}>
      # -n: no time stamp, so two builds of one source give one package.
      COMMAND ${GZIP} -9nf ${man_dir}/${tool}.1
      DEPENDS ${tool} ${include}
      COMMENT "Making the man page of ${tool}")
    list(APPEND man_pages ${man_dir}/${tool}.1.gz)
  endforeach()
  add_custom_target(kalvix_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION share/man/man1)
endif()

# What Debian wants beside the programs: the copyright and the changelog in
# /usr/share/doc/kalvix (a native package's changelog is changelog.gz), the
# desktop entry's AppStream metadata (tools/kalvix).
set(KALVIX_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
file(STRINGS ${KALVIX_DEBIAN_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^kalvix \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog starts with '${changelog_head}'; "
                      "its newest entry must be for version ${PROJECT_VERSION}")
endif()
if(GZIP AND NOT KALVIX_SANITIZE)
  set(changelog_gz ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  add_custom_command(OUTPUT ${changelog_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
    COMMAND ${GZIP} -9nc ${KALVIX_DEBIAN_DIR}/changelog > ${changelog_gz}
    DEPENDS ${KALVIX_DEBIAN_DIR}/changelog
    COMMENT "Compressing the Debian changelog")
  add_custom_target(kalvix_debian_changelog ALL DEPENDS ${changelog_gz})
  install(FILES ${changelog_gz} DESTINATION share/doc/kalvix)
endif()
install(FILES ${KALVIX_DEBIAN_DIR}/copyright DESTINATION share/doc/kalvix)
# A lintian tag we keep goes in packaging/debian/lintian-overrides, each with
# its reason in a comment; lintian has nothing to override today.
if(EXISTS ${KALVIX_DEBIAN_DIR}/lintian-overrides)
  install(FILES ${KALVIX_DEBIAN_DIR}/lintian-overrides DESTINATION share/lintian/overrides RENAME kalvix)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalvix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kalvix Control developers")
# lintian wants a mail host with a domain; .invalid can never be a real one.
set(CPACK_PACKAGE_CONTACT "Kalvix Control developers <dev@kalvix.invalid>")
# CPack puts the summary on the Description's first line itself.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control panel for laser diode driver units on a serial bus")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "kalvix finds the driver units on an RS-232 or USB serial bus (addresses 1-20),
polls their measurements and settings and sends the values the operator
edits. kalvixctl does the same from a shell, for scripts and logging,
kalvix-gateway publishes a bus to an MQTT broker without a window, and
kalvix-sim simulates a bus of units on a pseudo-terminal.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The dependencies are read off the programs' shared libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
