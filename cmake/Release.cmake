# The release folder and the Debian package, both from one install step.
#
# Component "release" is the release folder: the agent, the window programs,
# the service-manager programs and the files a new instance starts from. The
# installer runs from this folder and copies every file of it into an
# instance's bin directory, so nothing else goes in here.
#     cmake --install build --prefix release      (lays out ./release)
#
# Component "system" (left out of a plain install) is what only the package
# brings: the systemd unit, the commands on the PATH, desktop entries, icon and
# polkit actions. The package holds both components, with the release under
# ZUR_PACKAGE_RELEASE_DIR.
#     cpack --config build/CPackConfig.cmake      (or scripts/package.sh)

set(ZUR_PACKAGE_RELEASE_DIR "/opt/zurbex" CACHE PATH "Where the Debian package puts the release folder")
set(ZUR_PACKAGE_BIN_DIR "/usr/bin")
set(ZUR_PACKAGE_SBIN_DIR "/usr/sbin")

# Programs of the release folder; the window programs exist only in builds
# that include them.
set(zur_release_programs Enlace zursvcd sc wmic)
foreach(program Ajustes InstaladorBEX)
  if(TARGET ${program})
    list(APPEND zur_release_programs ${program})
  endif()
endforeach()
install(TARGETS ${zur_release_programs} RUNTIME DESTINATION . COMPONENT release)

# The files a new instance starts from. The installer keeps an instance's own
# ZURBEX.cfg, Ambientes.cfg and ZURBEX.key over these.
install(FILES ${CMAKE_SOURCE_DIR}/sample/ZURBEX.cfg ${CMAKE_SOURCE_DIR}/packaging/Ambientes.cfg
        DESTINATION . COMPONENT release)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/ZURBEX.key DESTINATION . PERMISSIONS OWNER_READ OWNER_WRITE
        COMPONENT release)

# --- system integration, package only --------------------------------------
set(zur_pkg_dir ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${zur_pkg_dir}/links ${zur_pkg_dir}/debian)

# The unit of the package starts the daemon from where the package puts it.
file(READ ${CMAKE_SOURCE_DIR}/packaging/zursvcd.service zur_unit)
string(REGEX REPLACE "ExecStart=[^\n]*" "ExecStart=${ZUR_PACKAGE_SBIN_DIR}/zursvcd" zur_unit "${zur_unit}")
file(WRITE ${zur_pkg_dir}/zursvcd.service "${zur_unit}")
install(FILES ${zur_pkg_dir}/zursvcd.service DESTINATION /lib/systemd/system COMPONENT system EXCLUDE_FROM_ALL)

# sc and wmic for everyone, the daemon for the administrator: links into the
# release folder, so there is one copy of each program.
function(zur_package_link name target destination)
  file(CREATE_LINK ${target} ${zur_pkg_dir}/links/${name} SYMBOLIC)
  install(FILES ${zur_pkg_dir}/links/${name} DESTINATION ${destination} COMPONENT system EXCLUDE_FROM_ALL)
endfunction()
zur_package_link(sc ${ZUR_PACKAGE_RELEASE_DIR}/sc ${ZUR_PACKAGE_BIN_DIR})
zur_package_link(wmic ${ZUR_PACKAGE_RELEASE_DIR}/wmic ${ZUR_PACKAGE_BIN_DIR})
zur_package_link(zursvcd ${ZUR_PACKAGE_RELEASE_DIR}/zursvcd ${ZUR_PACKAGE_SBIN_DIR})

set(ZUR_RELEASE_DIR ${ZUR_PACKAGE_RELEASE_DIR})
set(ZUR_BIN_DIR ${ZUR_PACKAGE_BIN_DIR})
set(zur_has_window_programs FALSE)
foreach(program Ajustes InstaladorBEX)
  if(TARGET ${program})
    set(zur_has_window_programs TRUE)
  endif()
endforeach()
if(TARGET InstaladorBEX)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/zurbex-instalador ${zur_pkg_dir}/zurbex-instalador @ONLY)
  install(PROGRAMS ${zur_pkg_dir}/zurbex-instalador DESTINATION ${ZUR_PACKAGE_BIN_DIR} COMPONENT system
          EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/zurbex-instalador.desktop DESTINATION /usr/share/applications
          COMPONENT system EXCLUDE_FROM_ALL)
endif()
if(TARGET Ajustes)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/zurbex-ajustes ${zur_pkg_dir}/zurbex-ajustes @ONLY)
  install(PROGRAMS ${zur_pkg_dir}/zurbex-ajustes DESTINATION ${ZUR_PACKAGE_BIN_DIR} COMPONENT system
          EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/zurbex-ajustes.desktop DESTINATION /usr/share/applications
          COMPONENT system EXCLUDE_FROM_ALL)
endif()
if(zur_has_window_programs)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/zurbex.svg DESTINATION /usr/share/icons/hicolor/scalable/apps
          COMPONENT system EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/org.zurbex.policy DESTINATION /usr/share/polkit-1/actions
          COMPONENT system EXCLUDE_FROM_ALL)
endif()

# --- the Debian package ----------------------------------------------------
foreach(script postinst prerm postrm)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/${script} ${zur_pkg_dir}/debian/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                  WORLD_EXECUTE)
endforeach()
# The start files of new instances are the administrator's to adapt: an
# upgrade keeps a changed copy.
file(WRITE ${zur_pkg_dir}/debian/conffiles
     "${ZUR_PACKAGE_RELEASE_DIR}/ZURBEX.cfg\n${ZUR_PACKAGE_RELEASE_DIR}/Ambientes.cfg\n"
     "${ZUR_PACKAGE_RELEASE_DIR}/ZURBEX.key\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zurbex)
set(CPACK_PACKAGE_VENDOR "ZURBEX")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZURBEX <soporte@zurbex.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZURBEX relay agent, its instance installer and settings editor")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Enlace relays the member applications of a trading network to its central host and runs as a\n"
       "service of zursvcd, the service manager that comes with it (with sc and wmic). InstaladorBEX\n"
       "sets up and manages agent instances from the release in ${ZUR_PACKAGE_RELEASE_DIR}; Ajustes\n"
       "edits the settings of one instance.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${ZUR_PACKAGE_RELEASE_DIR})
# Installed with DESTDIR, so that the absolute destinations of the system
# component land in the package too.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${ZUR_PACKAGE_RELEASE_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL release system)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# /usr/bin/sc is also the spreadsheet calculator's.
set(CPACK_DEBIAN_PACKAGE_CONFLICTS "sc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkexec")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${zur_pkg_dir}/debian/postinst ${zur_pkg_dir}/debian/prerm ${zur_pkg_dir}/debian/postrm
    ${zur_pkg_dir}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
