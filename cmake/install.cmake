# Installation of the manual page and the bash completion beside the program,
# and the tests that keep the usage documentation and the completion honest.
# Included from the top CMakeLists.txt once the querist target exists. The
# Debian package's own files (copyright, changelog, lintian overrides) come
# from debian/; the package is built and tested by scripts/package-test.sh, a
# stage of scripts/test.sh.

# The manual page names the version in its header and shows the banner that
# --version prints: both must be the changelog's version.
file(STRINGS ${PROJECT_SOURCE_DIR}/man/querist.1 QUERIST_MANPAGE_HEADER REGEX "^\\.TH ")
if(NOT QUERIST_MANPAGE_HEADER MATCHES " \"QUERIST ${QUERIST_VERSION}\" ")
  message(FATAL_ERROR "man/querist.1's .TH line does not name version ${QUERIST_VERSION} "
                      "(the newest entry of debian/changelog): ${QUERIST_MANPAGE_HEADER}")
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/man/querist.1 QUERIST_MANPAGE_BANNER REGEX "Kestrova QUERIST version ")
if(NOT QUERIST_MANPAGE_BANNER MATCHES "Kestrova QUERIST version ${QUERIST_VERSION} \\(")
  message(FATAL_ERROR "man/querist.1 shows another banner than version ${QUERIST_VERSION}'s "
                      "(the newest entry of debian/changelog): ${QUERIST_MANPAGE_BANNER}")
endif()

# The manual page goes out compressed, as Debian installs manual pages;
# -n leaves the name and time out of the header so that builds are repeatable.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(QUERIST_MANPAGE ${PROJECT_SOURCE_DIR}/man/querist.1)
set(QUERIST_MANPAGE_GZ ${PROJECT_BINARY_DIR}/man/querist.1.gz)
add_custom_command(
  OUTPUT ${QUERIST_MANPAGE_GZ}
  COMMAND ${CMAKE_COMMAND} -E copy ${QUERIST_MANPAGE} querist.1
  COMMAND ${GZIP_PROGRAM} -9 -n -f querist.1
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/man
  DEPENDS ${QUERIST_MANPAGE}
  COMMENT "Compressing the manual page"
  VERBATIM)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
add_custom_target(manpage ALL DEPENDS ${QUERIST_MANPAGE_GZ})
install(FILES ${QUERIST_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The bash completion goes where bash-completion loads a command's
# completion from on first use (its directory under every data directory).
install(FILES ${PROJECT_SOURCE_DIR}/completion/querist.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME querist)

if(QUERIST_TESTS)
  # The README's usage section is generated from the manual page, and the
  # page shows the usage text the program prints: both must still agree.
  add_test(NAME readme_usage COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/readme-usage.sh --check)
  add_test(NAME manual_usage_text
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/readme-usage.sh --usage $<TARGET_FILE:querist>)
  # The bash completion against data sources of its own.
  add_test(NAME bash_completion
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/completion-test.sh
                   ${PROJECT_SOURCE_DIR}/completion/querist.bash)
  # None of them needs a driver or a server: the package build runs them.
  set_tests_properties(readme_usage manual_usage_text bash_completion PROPERTIES LABELS standalone)
endif()
