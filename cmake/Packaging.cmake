# `cpack -G DEB`: a Debian package of everything `cmake --install` installs,
# its library dependencies found by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VENDOR "The Quillet developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "digitise film strips with a USB film scanner")
set(CPACK_PACKAGE_INSTALL_DIRECTORY quillet)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLET_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
# The long description, after the summary above.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillet turns a low-cost USB film scanner (USB 8888:0001, a UVC video
device) into a film digitiser. It finds the scanner among the video
devices, shows its live picture, adjusts it with sliders and film-type
presets, and takes full-size stills into a strip of up to twelve, which
can be mirrored, turned and saved as JPEG or TIFF files that record when
they were scanned, the film and the resolution of the frame.")

include(CPack)
