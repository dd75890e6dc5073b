# The Debian package: `cmake --build build --target package` makes build/zvid_VERSION_ARCH.deb.
#
# The application folder build/app is installed whole under /opt/zvid, whatever it holds, so a
# new library, template or picture there is packaged without a change here. Files the station
# writes at run time are left out, and the database is a fresh one made for the package, never
# the build's own with whatever was read into it. The package adds the companion tools, the
# menu entry, icons, AppStream metadata, an autostart entry the administrator may enable, the
# reader's permissions (a udev rule, with a helper for the serial ports listed in
# /etc/zvid/serial-ports) and, from the post-install, the shared data folder /var/lib/zvid.

set(ZVID_PACKAGE_ID cn.zelvan.zvid)
set(ZVID_INSTALL_DIR opt/zvid)
set(ZVID_SHARED_DATA /var/lib/zvid)
set(_pkg ${CMAKE_BINARY_DIR}/packaging)
set(_src ${CMAKE_SOURCE_DIR}/packaging)
file(MAKE_DIRECTORY ${_pkg})

# Icons drawn from the logo at build time.
add_executable(zvid-make-icons ${_src}/make-icons.cpp)
target_link_libraries(zvid-make-icons PRIVATE zvid_artwork Qt6::Gui)
set_target_properties(zvid-make-icons PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_pkg})
add_custom_command(
  OUTPUT ${_pkg}/icons/hicolor/256x256/apps/${ZVID_PACKAGE_ID}.png
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:zvid-make-icons> ${_pkg}/icons ${ZVID_PACKAGE_ID}
  DEPENDS zvid-make-icons
  COMMENT "Drawing the package's icons")

# The database the package installs: the schema and region table, no records.
add_custom_command(
  OUTPUT ${_pkg}/zvid.mdb
  COMMAND ${CMAKE_COMMAND} -E rm -f ${_pkg}/zvid.mdb
  COMMAND zvid-mkdb ${CMAKE_SOURCE_DIR}/src/resources/regions.csv ${_pkg}/zvid.mdb
  DEPENDS zvid-mkdb ${CMAKE_SOURCE_DIR}/src/resources/regions.csv
  COMMENT "Making the package's card database"
  VERBATIM)

# The installed program folder names the shared data folder (see DataFolder).
file(WRITE ${_pkg}/zvid.datafolder "${ZVID_SHARED_DATA}\n")

string(TIMESTAMP ZVID_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP ZVID_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${_src}/${ZVID_PACKAGE_ID}.metainfo.xml.in ${_pkg}/${ZVID_PACKAGE_ID}.metainfo.xml @ONLY)
configure_file(${_src}/changelog.in ${_pkg}/changelog @ONLY)
configure_file(${_src}/postinst.in ${_pkg}/control/postinst @ONLY)
configure_file(${_src}/postrm.in ${_pkg}/control/postrm @ONLY)
add_custom_command(
  OUTPUT ${_pkg}/changelog.gz
  COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${_pkg}/changelog ${_pkg}/changelog.gz
  DEPENDS ${_pkg}/changelog
  COMMENT "Compressing the package's change log"
  VERBATIM)

# The browser extension, also as an add-on archive for Firefox ESR's policies.
set(_browser_files manifest.json targets.js background.js content.js popup.html popup.css popup.js)
list(TRANSFORM _browser_files PREPEND ${CMAKE_SOURCE_DIR}/browser/ OUTPUT_VARIABLE _browser_paths)
add_custom_command(
  OUTPUT ${_pkg}/zvid-webfill.xpi
  COMMAND ${CMAKE_COMMAND} -E rm -f ${_pkg}/zvid-webfill.xpi
  COMMAND ${CMAKE_COMMAND} -E tar cf ${_pkg}/zvid-webfill.xpi --format=zip ${_browser_files}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/browser
  DEPENDS ${_browser_paths}
  COMMENT "Packing the browser extension for Firefox"
  VERBATIM)

add_custom_target(zvid_package_files ALL DEPENDS
  ${_pkg}/icons/hicolor/256x256/apps/${ZVID_PACKAGE_ID}.png ${_pkg}/zvid.mdb ${_pkg}/changelog.gz
  ${_pkg}/zvid-webfill.xpi)
add_dependencies(zvid_package_files zvid)

install(DIRECTORY ${ZVID_APP_DIR}/ DESTINATION ${ZVID_INSTALL_DIR} USE_SOURCE_PERMISSIONS
  # written at run time by a station started from the build
  PATTERN "FillInfo.ini" EXCLUDE
  PATTERN "sdtapi.ports" EXCLUDE
  PATTERN "sdtapi.rates*" EXCLUDE
  PATTERN "QZ417*" EXCLUDE
  PATTERN "Data" EXCLUDE
  PATTERN "*.part" EXCLUDE
  PATTERN "*.tmp" EXCLUDE
  REGEX "/[0-9]+\\.(wlt|bmp|jpg)$" EXCLUDE
  # databases and their logs, backups included: the package has its own fresh one
  REGEX "\\.[mM][dD][bB](-wal|-shm|-journal)?$" EXCLUDE
  # libraries are loaded, not run
  PATTERN "*.so" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${_pkg}/zvid.mdb ${_pkg}/zvid.datafolder DESTINATION ${ZVID_INSTALL_DIR})
foreach(_tool zvid-reader-sim zvid-idcheck zvid-fill-target)
  if(TARGET ${_tool})
    install(PROGRAMS $<TARGET_FILE:${_tool}> DESTINATION ${ZVID_INSTALL_DIR}/tools)
  endif()
endforeach()
# Binaries are shipped without their debugging sections; install(DIRECTORY) copies them as built.
install(CODE "
  file(GLOB_RECURSE _files \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ZVID_INSTALL_DIR}/*\")
  foreach(_f IN LISTS _files)
    if(NOT IS_SYMLINK \"\${_f}\")
      file(READ \"\${_f}\" _magic LIMIT 4 HEX)
      if(_magic STREQUAL \"7f454c46\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note \"\${_f}\"
                        RESULT_VARIABLE _rc)
        if(_rc)
          message(FATAL_ERROR \"cannot strip \${_f}\")
        endif()
      endif()
    endif()
  endforeach()")

install(DIRECTORY ${_pkg}/icons/ DESTINATION usr/share/icons)
install(FILES ${_src}/${ZVID_PACKAGE_ID}.desktop DESTINATION usr/share/applications)
install(FILES ${_pkg}/${ZVID_PACKAGE_ID}.metainfo.xml DESTINATION usr/share/metainfo)
install(FILES ${_src}/autostart/${ZVID_PACKAGE_ID}.desktop DESTINATION usr/share/zvid/autostart)
install(FILES ${_browser_paths} DESTINATION usr/share/zvid/browser)
install(FILES ${_pkg}/zvid-webfill.xpi DESTINATION usr/share/zvid)
install(FILES ${_src}/60-zvid.rules DESTINATION lib/udev/rules.d)
install(PROGRAMS ${_src}/serial-port-access DESTINATION usr/lib/zvid)
install(FILES ${_src}/copyright DESTINATION usr/share/doc/zvid)
install(FILES ${_pkg}/changelog.gz DESTINATION usr/share/doc/zvid RENAME changelog.gz)
install(FILES ${_src}/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME zvid)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zvid)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
# The install script of the build tree, run as it is: `--target package` builds everything
# first; cpack run by hand or by the package test packs what is built without building.
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALL_SCRIPTS ${CMAKE_BINARY_DIR}/cmake_install.cmake)
set(CPACK_INSTALL_PREFIX /)
set(CPACK_PACKAGE_CONTACT "Zelvan Information Technology Co. <support@zelvan.cn>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "verification station for the second-generation resident ID card")
set(CPACK_PACKAGE_DESCRIPTION "Reads the Chinese second-generation resident ID card on a USB or serial
reader, shows and checks it, stores every read in a local database shared by
the machine's operators, prints and exports the records and types the card's
fields into another program's input boxes.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by Qt at run time, so not found among the binaries' libraries: the database driver and
# the display's platform plugin; the group and the reader's access lists need adduser and acl.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins, adduser, acl")
# A font for the card's text, the accessibility bus, and Qt's own texts in Chinese (without them Qt's
# buttons and dialogs stay in English).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-zenhei, at-spi2-core, qt6-translations-l10n")
# The shared record store of several stations; a station on its own file needs none of it.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_pkg}/control/postinst;${_pkg}/control/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
