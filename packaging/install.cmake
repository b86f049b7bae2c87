# Where an installed suite puts its files (cmake --install, and the Debian
# packages cpack makes from the same rules):
#   bin/                 the programs
#   lib/talvern/         the engine libraries, vexil-cgi beside them (it loads
#                        the Vexil.so of its own folder), their ext/ folder and
#                        quendor-ctl (the control socket's client), and
#                        window/quendor-window.so (the status window's
#                        widgets; a folder of its own, so that no ldconfig
#                        call is added to the tools package for it)
#   share/talvern/       the default tree, the document root, the PAM files
#   share/man/man1/, man8/  a manual page for each program (quendor in 8)
#   share/doc/talvern-server/  the manual: README.md and docs/*.md
#   include/talvern/     the headers of extension modules (talvern-dev)
#   /etc/talvern/odbc.ini  the engine's datasources
#   lib/systemd/system/  the unit
# Three packages: talvern-server (server, engine, regtool: no widget or X
# library), talvern-tools (the administration, site-mapping, statistics
# and editing programs, and the server's status window, which the server
# loads when it runs on a display) and talvern-dev (the module headers).
# The first two have a -dbgsym package beside them with the debug symbols
# under /usr/lib/debug/.build-id.
include(GNUInstallDirs)

add_executable(quendor-ctl ${CMAKE_SOURCE_DIR}/packaging/ctl/quendor-ctl.cpp)
target_link_libraries(quendor-ctl PRIVATE talvern_config talvern_registry)
set_target_properties(quendor-ctl PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TALVERN_STAGE})

set(TALVERN_SERVER_PROGRAMS quendor regtool vexil-page)
set(TALVERN_TOOL_PROGRAMS morvat pelgrant Lorvish Pennwick)
foreach(program ${TALVERN_SERVER_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin COMPONENT server)
  endif()
endforeach()
foreach(program ${TALVERN_TOOL_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin COMPONENT tools)
  endif()
endforeach()
foreach(engine Vexil Vexilc)
  if(TARGET ${engine})
    install(TARGETS ${engine} LIBRARY DESTINATION lib/talvern COMPONENT server)
  endif()
endforeach()
# Pennwick edits text/html: the desktop's "Open With" offers it for pages.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/Pennwick.desktop DESTINATION share/applications COMPONENT tools)
if(TARGET quendor-window)
  install(TARGETS quendor-window LIBRARY DESTINATION lib/talvern/window COMPONENT tools)
endif()
foreach(helper vexil-cgi quendor-ctl)
  if(TARGET ${helper})
    install(TARGETS ${helper} RUNTIME DESTINATION lib/talvern COMPONENT server)
  endif()
endforeach()
install(DIRECTORY DESTINATION lib/talvern/ext COMPONENT server)

install(FILES ${CMAKE_SOURCE_DIR}/server/default-config.reg DESTINATION share/talvern COMPONENT server)
foreach(settings sitemap/default-settings.reg)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${settings})
    install(FILES ${CMAKE_SOURCE_DIR}/${settings} DESTINATION share/talvern RENAME sitemap-settings.reg
            COMPONENT server)
  endif()
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/server/docroot DESTINATION share/talvern COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/server/pam/quendor ${CMAKE_SOURCE_DIR}/engine/pam/vexil
        DESTINATION share/talvern/pam COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/server/quendor.service DESTINATION lib/systemd/system COMPONENT server)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/talvern-setup DESTINATION share/talvern COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/talvern.logrotate DESTINATION /etc/logrotate.d
        RENAME talvern COMPONENT server)
# The engine's datasource, in a file of the package's own (the unit names its
# folder in ODBCSYSINI): /etc/odbc.ini is unixODBC's.
configure_file(${CMAKE_SOURCE_DIR}/packaging/odbc.ini.in ${CMAKE_BINARY_DIR}/packaging/odbc.ini @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/odbc.ini ${CMAKE_SOURCE_DIR}/packaging/odbcinst.ini
        DESTINATION /etc/talvern COMPONENT server)

# Debian's own files: copyright and changelog in each package's doc folder,
# and a manual page for each program, written by hand (most programs open a
# window or start serving rather than answer --help) with the suite's
# version; packaging/tests/man_test.py holds each page's synopsis and
# options against the program's usage text or its command-line parser.
foreach(component server tools dev)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
          DESTINATION share/doc/talvern-${component} COMPONENT ${component})
  install(CODE "file(MAKE_DIRECTORY \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/doc/talvern-${component})
                execute_process(COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
                                OUTPUT_FILE \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/doc/talvern-${component}/changelog.gz)"
          COMPONENT ${component})
endforeach()
foreach(component server tools)
  if(component STREQUAL server)
    set(programs ${TALVERN_SERVER_PROGRAMS})
  else()
    set(programs ${TALVERN_TOOL_PROGRAMS})
  endif()
  foreach(program ${programs})
    # The server is a daemon (section 8); the others are commands (section 1).
    file(GLOB template ${CMAKE_SOURCE_DIR}/packaging/man/${program}.[18].in)
    string(REGEX REPLACE ".*\\.([18])\\.in$" "\\1" section "${template}")
    set(page ${CMAKE_BINARY_DIR}/packaging/man/${program}.${section})
    configure_file(${template} ${page} @ONLY)
    install(CODE "file(MAKE_DIRECTORY \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/man/man${section})
                  execute_process(COMMAND gzip -9n -c ${page}
                                  OUTPUT_FILE \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/man/man${section}/${program}.${section}.gz)"
            COMPONENT ${component})
  endforeach()
endforeach()
# The manual the pages point at, in one folder: README.md with docs/*.md
# beside it and the benchmarks' figures as bench.md, the links between them
# made to fit.
file(GLOB TALVERN_DOCS ${CMAKE_SOURCE_DIR}/docs/*.md)
foreach(doc ${CMAKE_SOURCE_DIR}/README.md ${TALVERN_DOCS} ${CMAKE_SOURCE_DIR}/bench/README.md)
  file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${doc})
  string(REGEX REPLACE "^docs/" "" name "${name}")
  string(REPLACE "bench/README.md" "bench.md" name "${name}")
  file(READ ${doc} text)
  string(REPLACE "](docs/" "](" text "${text}")
  string(REPLACE "](../bench/README.md)" "](bench.md)" text "${text}")
  string(REPLACE "](bench/README.md)" "](bench.md)" text "${text}")
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/doc/${name} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${doc})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/doc/${name} DESTINATION share/doc/talvern-server COMPONENT server)
endforeach()

# What an extension module is built with: the interface headers, standing
# alone in one folder, and the example module of docs/modules.md.
install(FILES ${CMAKE_SOURCE_DIR}/server/include/tvapi.h ${CMAKE_SOURCE_DIR}/server/include/isapi.h
              ${CMAKE_SOURCE_DIR}/server/include/tcb.h ${CMAKE_SOURCE_DIR}/server/include/form_field.h
        DESTINATION include/talvern COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/server/tests/modules/test_extension.cpp
        DESTINATION share/doc/talvern-dev/examples RENAME extension.cpp COMPONENT dev)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server tools dev)
set(CPACK_PACKAGE_NAME talvern)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Talvern maintainers <maintainers@talvern.example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://talvern.example.org/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Stripped the way dh_strip does, the symbols kept in the -dbgsym packages.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME talvern-server)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Talvern web server and scripting engine
The Talvern web server (quendor) serves documents, CGI programs and pages
of the Vexil scripting engine over HTTP and TLS, with realms, access
control, publishing and per-identity logs. The package runs it as the
systemd service quendor.service under the account talvern, keeps its
settings in an SQLite registry store under /var/lib/talvern, and includes
regtool to read, write, seal, back up and restore that store.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, acl, init-system-helpers (>= 1.52), sqlite3, libsqliteodbc, logrotate")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME talvern-tools)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "Talvern web server: administration and authoring programs
The desktop programs of the Talvern web-server suite: pelgrant edits the
server's settings, realms and access control; Lorvish maps a site; morvat
reports on the access logs; Pennwick edits pages. They need a display
and work on this machine's or another machine's registry store. The
package also holds the server's status window, which quendor shows when
it runs on a display.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "talvern-server (= ${CPACK_PACKAGE_VERSION})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "hunspell-en-us, tidy, gvfs-backends, gvfs-fuse")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION httpd)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME talvern-dev)
set(CPACK_COMPONENT_DEV_DESCRIPTION "Talvern web server: headers for extension modules
The C headers an extension module of the Talvern web server (quendor) is
built with: the TVAPI hook and callback interface, the connection's
control block and the ISAPI 2.0 extension interface, in
/usr/include/talvern, with an example module. A module builds with
-I/usr/include/talvern -fPIC -shared -Wl,-Bsymbolic.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libc6-dev | libc-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION httpd)
include(CPack)
