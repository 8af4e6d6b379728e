# The Debian package (scripts/package): cpack -G DEB in a build folder gives
# plumeria_VERSION_amd64.deb. Packaging-only steps run in PackageTree.cmake on CPack's staging
# tree, so `cmake --install` stays as it is.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plumeria)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Plumeria developers")
set(CPACK_PACKAGE_CONTACT "The Plumeria developers <developers@plumeria.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch converter for audio and video files")
# Debian wants the lines of the extended description under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Plumeria converts a list of audio and video files at once, up to ten at
the same time, with progress, pause, resume, stop and an optional live
preview for each file. For every file an options dialog shows the source's
media information and a picture of it and asks for the output format (24
profiles, from VCD and DVD to MP4, MKV, WebM and the audio-only MP3, AAC or
WAV), the encoders, bit rates, frame size and rate, a clip range and video
effects.

The package holds the desktop program (plumeria, in English and French, one
window per desktop session) and the command-line converter (plumeria-cli).
Both use the system's FFmpeg libraries.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://plumeria.example.org/")
# Library dependencies come from the binaries through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Used only at run time, and the programs work without them: Qt's own texts in French, the
# desktop opener behind "Play" and "Open Folder", the SVG plug-in that draws the icon.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, xdg-utils, libqt6svg6")
# Qt loads these as plug-ins, so dpkg-shlibdeps does not see them: the window system's platform
# and the SQLite driver of the settings file.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins")

set(PLUMERIA_PACKAGE_SOURCE_DIR ${PROJECT_SOURCE_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/PackageTree.cmake.in
               ${PROJECT_BINARY_DIR}/packaging/PackageTree.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/packaging/PackageTree.cmake)

include(CPack)
