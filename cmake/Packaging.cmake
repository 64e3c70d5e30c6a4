# The Debian package: both programs in /usr/lib/vidharbor (the program keeps its state beside
# its executable, so the launcher in /usr/bin runs the user's copy in $XDG_DATA_HOME/vidharbor/,
# made at the first start), the menu entry with its icons,
# the copyright and changelog files, and the service's systemd units (a user unit and a system
# unit with its own user, made by the maintainer scripts; none is enabled by the package). `cpack -G DEB` in a build tree makes the package;
# tools/package does it for a Release build and checks it with lintian.

include(GNUInstallDirs)
set(VH_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(VH_PACKAGE_MAINTAINER "Vidharbor developers <vidharbor@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

# The program's icon in the usual sizes of the hicolor theme. The source picture is 64 x 64:
# the larger sizes are scaled up from it.
find_program(VH_CONVERT_EXE NAMES convert magick REQUIRED)
set(VH_ICON_SIZES 16 24 32 48 64 128 256)
set(icon_source "${PROJECT_SOURCE_DIR}/src/gui/resources/app_icon.png")
set(icon_files)
foreach(size ${VH_ICON_SIZES})
  set(icon "${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/vidharbor.png")
  add_custom_command(OUTPUT "${icon}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}"
    COMMAND ${VH_CONVERT_EXE} "${icon_source}" -resize ${size}x${size} -depth 8 -strip "${icon}"
    DEPENDS "${icon_source}" VERBATIM)
  list(APPEND icon_files "${icon}")
  install(FILES "${icon}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()

# Debian wants the changelog and the manual page compressed to the maximum, without a time stamp.
set(gz_files)
foreach(name changelog vidharbor.1)
  set(gz "${CMAKE_BINARY_DIR}/packaging/${name}.gz")
  add_custom_command(OUTPUT "${gz}"
    COMMAND gzip -9nc "${VH_PACKAGING_DIR}/${name}" > "${gz}"
    DEPENDS "${VH_PACKAGING_DIR}/${name}")
  list(APPEND gz_files "${gz}")
endforeach()
add_custom_target(vh_package_files ALL DEPENDS ${icon_files} ${gz_files})

install(PROGRAMS "${VH_PACKAGING_DIR}/vidharbor" DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${VH_PACKAGING_DIR}/vidharbor.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CMAKE_BINARY_DIR}/packaging/vidharbor.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${VH_PACKAGING_DIR}/copyright" "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/vidharbor")
install(PROGRAMS "${VH_PACKAGING_DIR}/serve-token" DESTINATION lib/vidharbor)
foreach(scope user system)
  install(FILES "${VH_PACKAGING_DIR}/systemd/${scope}/vidharbor-serve.service"
          DESTINATION "lib/systemd/${scope}")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vidharbor)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_CONTACT "${VH_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VH_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "saves short videos with their audio and cover
Vidharbor saves short videos from Douyin, Kuaishou, Xiaohongshu and Bilibili
together with their audio track and cover picture. Share texts or links are
pasted into its window; each link is opened in a hidden Chromium and the media
files are saved into a folder layout of the user's choice. Every processed link
is kept in a searchable history.")
# The libraries come from what the binaries link; the rest is loaded at run time: Qt's
# platform plugins, the browser, and xdg-open for opening folders and links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, chromium | google-chrome-stable, adduser")
# postinst makes the system service's user and token; postrm removes the token at a purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${VH_PACKAGING_DIR}/debian/postinst"
                                       "${VH_PACKAGING_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The Chinese texts of Qt's standard dialogs and of the browser's own pages.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "xdg-utils, fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n, chromium-l10n")
include(CPack)
