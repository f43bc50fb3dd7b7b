# Installation of the manual page, the bash completion, the package's
# copyright and changelog, the Debian package (cpack -G DEB) and the
# tests that keep the usage documentation honest. Included from the top
# CMakeLists.txt once the querist target exists. The package itself is tested
# by scripts/package-test.sh, a stage of scripts/test.sh, since it makes a
# build of its own and installs into the system.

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

# The copyright file (machine-readable format) and the package's changelog,
# compressed as Debian ships it, go with the documentation.
set(QUERIST_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${QUERIST_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cmake/debian/changelog changelog.Debian
  COMMAND ${GZIP_PROGRAM} -9 -n -f changelog.Debian
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/doc
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  COMMENT "Compressing the package's changelog"
  VERBATIM)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/doc)
add_custom_target(changelog ALL DEPENDS ${QUERIST_CHANGELOG_GZ})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${QUERIST_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What lintian reports of the package and is meant so, each with its reason.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME querist)

# The package's version is the newest changelog entry's: its upstream part
# must be the program's version, and the rest is the Debian revision.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog QUERIST_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT QUERIST_CHANGELOG_TOP MATCHES "^querist \\(([^()-]+)-([^()]+)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog does not begin with an entry 'querist (VERSION-REVISION)'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "cmake/debian/changelog's newest entry is for ${CMAKE_MATCH_1}, not ${PROJECT_VERSION}")
endif()
set(QUERIST_DEBIAN_REVISION ${CMAKE_MATCH_2})

# The Debian package. dpkg-shlibdeps derives Depends from the libraries the
# binary links, so it names the unixODBC driver manager (libodbc2 on Debian 12)
# with the version the build was linked against. The drivers are the user's
# choice, so they are only suggested.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME querist)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUERIST_DEBIAN_REVISION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run SQL commands against an ODBC data source")
set(CPACK_PACKAGE_DESCRIPTION
  "QUERIST logs in to an ODBC data source, runs one SQL command or a prompt of\n\
commands, and prints a framed report of every command with its result\n\
columns, rows and timing, also into a results log file. Its exit status tells\n\
scripts whether the last command succeeded.")
set(CPACK_PACKAGE_CONTACT "QUERIST maintainers <maintainers@querist.example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QUERIST_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "unixodbc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libsqliteodbc | odbc-postgresql | odbc-mariadb")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)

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
endif()
