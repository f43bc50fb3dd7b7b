# Installation of the manual page, the Debian package (cpack -G DEB) and the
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

# The Debian package. dpkg-shlibdeps derives Depends from the libraries the
# binary links, so it names the unixODBC driver manager (libodbc2 on Debian 12)
# with the version the build was linked against. The drivers are the user's
# choice, so they are only suggested.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME querist)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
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
endif()
