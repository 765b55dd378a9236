# The Debian package (cpack -G DEB, run by scripts/package): the files of a
# system install, dependencies computed from the binaries, the /etc files as
# conffiles, and the documents Debian's policy asks of every package.

# Debian's copyright file, machine-readable, made from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE PELLOR_LICENSE_TEXT)
string(REGEX REPLACE "\n+$" "" PELLOR_LICENSE_TEXT "${PELLOR_LICENSE_TEXT}")
string(REGEX REPLACE "\n\n" "\n.\n" PELLOR_LICENSE_TEXT "${PELLOR_LICENSE_TEXT}")
string(REGEX REPLACE "\n" "\n " PELLOR_LICENSE_TEXT "${PELLOR_LICENSE_TEXT}")
set(PELLOR_COPYRIGHT_FILE ${CMAKE_BINARY_DIR}/package/copyright)
set(PELLOR_COPYRIGHT_TEXT "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: pellor-calendar

Files: *
Copyright: 2026 The pellor-calendar developers
License: Expat
")
if(PELLOR_BUNDLED_LAYER_SHELL)
  string(APPEND PELLOR_COPYRIGHT_TEXT "
Files: */pellor-calendar/libgtk4-layer-shell.so.*
Copyright: 2023 Sophie Winter
License: Expat
Comment: gtk4-layer-shell, a private copy where the distribution has no package of it
")
endif()
string(APPEND PELLOR_COPYRIGHT_TEXT "
License: Expat
 ${PELLOR_LICENSE_TEXT}
")
file(CONFIGURE OUTPUT ${PELLOR_COPYRIGHT_FILE} CONTENT "${PELLOR_COPYRIGHT_TEXT}" @ONLY)
install(FILES ${PELLOR_COPYRIGHT_FILE} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A native package's changelog, compressed the way Debian wants it.
string(TIMESTAMP PELLOR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/changelog CONTENT
"pellor-calendar (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- pellor-calendar developers <pellor-calendar@users.noreply.github.com>  ${PELLOR_CHANGELOG_DATE}
" @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/package/changelog > ${CMAKE_BINARY_DIR}/package/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/package/changelog VERBATIM)
add_custom_target(pellor_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# What lintian reports that the package does on purpose, explained there;
# only a system install (the package's) has a use for it.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    file(INSTALL \"${PROJECT_SOURCE_DIR}/data/debian/lintian-overrides\"
      DESTINATION \"/usr/share/lintian/overrides\" RENAME pellor-calendar)
  endif()
")

file(GLOB PELLOR_THEME_FILES RELATIVE ${PROJECT_SOURCE_DIR}/data ${PROJECT_SOURCE_DIR}/data/themes/*.css)
set(PELLOR_CONFFILES "/etc/pellor-calendar/style.css\n")
foreach(theme IN LISTS PELLOR_THEME_FILES)
  string(APPEND PELLOR_CONFFILES "/etc/pellor-calendar/${theme}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/package/conffiles "${PELLOR_CONFFILES}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellor-calendar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The install rules look at the prefix (/usr puts the style sheets in /etc):
# stage through DESTDIR so they see /usr, not the staging directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "pellor-calendar developers <pellor-calendar@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "calendar popup for Wayland status bars")
# CPack puts the summary on the first line and indents these.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "pellor-calendar opens a small month calendar with an agenda beside the
clock of a status bar such as Waybar, as a layer surface on wlroots
compositors and Hyprland. Events can be added in the popup or imported
from iCalendar files, and a reminder service (a systemd user unit) shows
desktop notifications with a sound before they start.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps sees only linked libraries; those opened with dlopen are
# listed in cmake/dlopen-libraries (scripts/check-dlopen keeps the list and
# the code in step), and CPack appends them to the computed dependencies.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/dlopen-libraries PELLOR_DLOPEN_LINES REGEX "^lib")
set(PELLOR_DLOPEN_DEPENDS)
foreach(line IN LISTS PELLOR_DLOPEN_LINES)
  string(REGEX REPLACE "^[^ ]+ +([^#]*[^# ]) *(#.*)?$" "\\1" dependency "${line}")
  list(APPEND PELLOR_DLOPEN_DEPENDS "${dependency}")
endforeach()
list(JOIN PELLOR_DLOPEN_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Nor does it see the settings button's icon: GTK looks it up in the icon
# theme at run time, and Debian 13's Adwaita has it only as SVG, which
# gdk-pixbuf draws through librsvg's loader. GTK merely recommends that
# loader, so an install without recommends showed the missing-image icon;
# the theme is named too rather than left to GTK's own Depends.
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", adwaita-icon-theme, librsvg2-common")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/dlopen-libraries)
if(PELLOR_BUNDLED_LAYER_SHELL)
  # The private copy is part of the package: no package to depend on.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PELLOR_BUNDLED_LAYER_SHELL_DIR})
endif()
# The sound is played by canberra-gtk-play from the freedesktop sound theme;
# notifications need a notification daemon, which mako and dunst provide.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "gnome-session-canberra, sound-theme-freedesktop, mako-notifier | notification-daemon")
# Our own maintainer scripts: postrm removes the administrator's
# configuration on purge, and their presence keeps CPack from adding ldconfig
# calls that a private library directory does not need.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/package/conffiles
  ${PROJECT_SOURCE_DIR}/data/debian/postinst ${PROJECT_SOURCE_DIR}/data/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
