# `cmake --install` and `cpack -G DEB`: the console as a program folder under the prefix.
#
#   <prefix>/lib/doruvura/          the programs (the console's own folder)
#   <prefix>/lib/doruvura/lib/      the camera makers' libraries go here
#   <prefix>/lib/doruvura/demo/     the simulated morning: scenario, settings, vehicles
#   <prefix>/bin/doruvura, doruvura-diag   launchers: program folder under the user's home
#   <prefix>/share/applications/doruvura.desktop, <prefix>/share/icons/hicolor/*/apps/doruvura.*
#   <prefix>/share/doruvura/autostart/doruvura.desktop   copied to ~/.config/autostart to enable
#   <prefix>/share/doc/doruvura/copyright, changelog.gz, <prefix>/share/man/man1/doruvura*.1.gz
#   /var/lib/doruvura/              the machine store of the device number (made by the package)
set(DORUVURA_PROGRAM_DIR lib/doruvura)

install(TARGETS doruvura doruvura-diag doruvura-sitesim RUNTIME DESTINATION ${DORUVURA_PROGRAM_DIR})
install(DIRECTORY DESTINATION ${DORUVURA_PROGRAM_DIR}/lib)
install(FILES scripts/demo/scenario.json scripts/demo/FormLayout.ini scripts/demo/HDCamera.ini
              scripts/demo/vehicles.json
        DESTINATION ${DORUVURA_PROGRAM_DIR}/demo)

# The launchers know the installed folder: configured at install time, when the prefix is final.
foreach(_tool doruvura doruvura-diag)
  install(CODE "
    set(TOOL ${_tool})
    set(PROGRAM_DIR \"\${CMAKE_INSTALL_PREFIX}/${DORUVURA_PROGRAM_DIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/launcher.sh.in\" \"${CMAKE_BINARY_DIR}/launchers/${_tool}\" @ONLY)
    file(INSTALL \"${CMAKE_BINARY_DIR}/launchers/${_tool}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/bin\"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  ")
endforeach()

install(FILES packaging/doruvura.desktop DESTINATION share/applications)
install(FILES packaging/doruvura-autostart.desktop DESTINATION share/doruvura/autostart RENAME doruvura.desktop)
foreach(_size 16 22 24 32 48 64 128 256)
  install(FILES src/app/icons/doruvura-${_size}.png DESTINATION share/icons/hicolor/${_size}x${_size}/apps
          RENAME doruvura.png)
endforeach()
install(FILES src/app/icons/doruvura.svg DESTINATION share/icons/hicolor/scalable/apps)

# Debian's documentation files, the changelog and the manual pages compressed without a time
# stamp. The changelog's newest entry names the version being built, so that a version is never
# packaged without its entry.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog _changelog_top LIMIT_COUNT 1)
if(NOT _changelog_top MATCHES "^doruvura \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not version ${PROJECT_VERSION}: ${_changelog_top}")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
function(doruvura_install_gzipped source destination)
  get_filename_component(_name ${source} NAME)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
  execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/${source}
                  OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/${_name}.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${_name}.gz DESTINATION ${destination})
endfunction()
doruvura_install_gzipped(packaging/changelog share/doc/doruvura)
doruvura_install_gzipped(packaging/man/doruvura.1 share/man/man1)
doruvura_install_gzipped(packaging/man/doruvura-diag.1 share/man/man1)
install(FILES packaging/copyright DESTINATION share/doc/doruvura)

set(DORUVURA_PACKAGE_MAINTAINER "doruvura maintainers <maintainers@users.noreply.c-seed-ba4b2673.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME doruvura)
set(CPACK_PACKAGE_VENDOR "doruvura")
set(CPACK_PACKAGE_CONTACT "${DORUVURA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Gate capture console of a weighbridge site (抓拍服务)")
set(CPACK_PACKAGE_DESCRIPTION "Plate cameras, video snapshots, barriers and the vehicle emission check
at the gates of a weighbridge site, with a tamper-evident vehicle ledger.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed with DESTDIR, so the launchers name /usr/lib/doruvura and not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: Chinese glyphs, Qt's Chinese strings,
# the speech engine and the Mandarin voice's data, libcurl, libpq, libxlsxwriter, libqrencode (the daily
# report's checkpoint QR code), and Qt's
# drivers for the local and the site ledger. GStreamer's elements are plugins too: the RTSP
# channels' source and depayloaders, JPEG (good), decodebin, conversion and app sinks (base),
# H.264/H.265 decoders (libav), and the parsers clip recording splits the stream with (bad). The
# records window plays clips through Qt Multimedia, whose GStreamer back end is a plugin of
# libqt6multimedia6.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-wqy-zenhei, qt6-translations-l10n, libespeak-ng1, espeak-ng-data, libcurl4, libpq5, libxlsxwriter4, libqt6sql6-sqlite, libqt6sql6-psql, libqt6multimedia6, libqrencode4, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
