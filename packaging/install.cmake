# Where an installed suite puts its files (cmake --install, and the Debian
# package cpack makes from the same rules):
#   bin/                 the programs
#   lib/talvern/         the engine libraries, vexil-cgi beside them (it loads
#                        the Vexil.so of its own folder) and their ext/ folder
#   share/talvern/       the default tree, the document root, the PAM files
#   lib/systemd/system/  the unit
include(GNUInstallDirs)

foreach(program quendor regtool morvat vexil-page pelgrant Lorvish Pennwick)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()
foreach(engine Vexil Vexilc)
  if(TARGET ${engine})
    install(TARGETS ${engine} LIBRARY DESTINATION lib/talvern)
  endif()
endforeach()
if(TARGET vexil-cgi)
  install(TARGETS vexil-cgi RUNTIME DESTINATION lib/talvern)
endif()
install(DIRECTORY DESTINATION lib/talvern/ext)

install(FILES ${CMAKE_SOURCE_DIR}/server/default-config.reg DESTINATION share/talvern)
foreach(settings sitemap/default-settings.reg)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${settings})
    install(FILES ${CMAKE_SOURCE_DIR}/${settings} DESTINATION share/talvern RENAME sitemap-settings.reg)
  endif()
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/server/docroot DESTINATION share/talvern)
install(FILES ${CMAKE_SOURCE_DIR}/server/pam/quendor ${CMAKE_SOURCE_DIR}/engine/pam/vexil DESTINATION share/talvern/pam)
install(FILES ${CMAKE_SOURCE_DIR}/server/quendor.service DESTINATION lib/systemd/system)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/talvern-setup DESTINATION share/talvern)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvern)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Talvern maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Talvern web-server suite: web server, scripting engine and tools")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, systemd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
