# zuvo as a Debian package, and what any installation carries for a desktop:
#
#  - always: the man page zuvo(1) and the AppStream metainfo, which software
#    centres read, beside the desktop entry and the icon;
#  - with ZUVO_PACKAGE (`make package`, a build configured for /usr): the
#    packages' copyright and changelog, and CPack's DEB generator, which makes
#    two packages, zuvo (the Unspecified component: the programs and libhalvo)
#    and libhalvo-dev (the Development component: headers, halvo.pc, the CMake
#    package), their dependencies read off the binaries by dpkg-shlibdeps.
#
# A packaged copy lies outside any self-updating layout (no `current` link
# beside its bin), so the updater leaves it to the package manager.
option(ZUVO_PACKAGE "configure the Debian package made by cpack" OFF)
set(ZUVO_HOMEPAGE "https://example.org/zuvo" CACHE STRING "the project's home page, named by the packages")
set(ZUVO_SCREENSHOT_URL "" CACHE STRING "address of the panel's picture (docs/panel.png); empty for <homepage>/docs/panel.png")
set(ZUVO_MAINTAINER "zuvo developers <zuvo@example.org>" CACHE STRING "the packages' maintainer, name <address>")
if(NOT ZUVO_SCREENSHOT_URL)
  set(ZUVO_SCREENSHOT_URL "${ZUVO_HOMEPAGE}/docs/panel.png")
endif()

# The source tree names no licence yet: the packages say so instead of guessing one.
set(ZUVO_LICENSE "LicenseRef-proprietary")
set(ZUVO_LICENSE_TEXT "No licence has been granted; all rights are reserved by the copyright holders.")
# AppStream names the app by its home page's host, reversed (org.example.zuvo).
string(REGEX REPLACE "^[a-z]+://([^/:]+).*$" "\\1" zuvo_host "${ZUVO_HOMEPAGE}")
string(REPLACE "." ";" zuvo_host "${zuvo_host}")
list(REVERSE zuvo_host)
list(JOIN zuvo_host "." zuvo_host)
set(ZUVO_APPSTREAM_ID "${zuvo_host}.zuvo")
# Dates follow SOURCE_DATE_EPOCH when it is set, so that two builds of one
# source make the same files.
string(TIMESTAMP ZUVO_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP ZUVO_COPYRIGHT_YEAR "%Y" UTC)

set(zuvo_packaging ${CMAKE_SOURCE_DIR}/packaging)
set(zuvo_packaged ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${zuvo_packaged})

# gzip -9n: no name or time in the header, as Debian's tools write it.
function(_zuvo_gzip in out)
  execute_process(COMMAND gzip -9n -c ${in} OUTPUT_FILE ${out} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${in} failed: ${failed}")
  endif()
endfunction()

configure_file(${zuvo_packaging}/zuvo.1 ${zuvo_packaged}/zuvo.1 @ONLY)
_zuvo_gzip(${zuvo_packaged}/zuvo.1 ${zuvo_packaged}/zuvo.1.gz)
install(FILES ${zuvo_packaged}/zuvo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
configure_file(${zuvo_packaging}/zuvo.metainfo.xml.in ${zuvo_packaged}/${ZUVO_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${zuvo_packaged}/${ZUVO_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)

# The packages' tests build them as `make package` does, in build-package
# beside the sources, and read them (packaging/package_test.sh).
if(NOT ZUVO_PACKAGE AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  # name, case of package_test.sh
  set(cases
    ZuvoPackageBuild build
    ZuvoPackageContents contents
    ZuvoPackageLintian lintian
    ZuvoPackageInstall install)
  while(cases)
    list(POP_FRONT cases name case)
    add_test(NAME ${name} COMMAND ${zuvo_packaging}/package_test.sh ${case})
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 ENVIRONMENT
      "SOURCE=${CMAKE_SOURCE_DIR};BUILD=${CMAKE_SOURCE_DIR}/build-package;VERSION=${PROJECT_VERSION};MULTIARCH=${CMAKE_LIBRARY_ARCHITECTURE};APPSTREAM_ID=${ZUVO_APPSTREAM_ID};WORK=${CMAKE_BINARY_DIR}/packaging/${case}")
    if(case STREQUAL "build")
      set_tests_properties(${name} PROPERTIES FIXTURES_SETUP zuvo-package RESOURCE_LOCK build-package)
    else()
      set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED zuvo-package)
    endif()
  endwhile()
  # Installing changes the machine's packages, which nothing else may do meanwhile.
  set_tests_properties(ZuvoPackageInstall PROPERTIES RESOURCE_LOCK system-packages)
endif()

if(NOT ZUVO_PACKAGE)
  return()
endif()

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "ZUVO_PACKAGE needs CMAKE_INSTALL_PREFIX=/usr, not ${CMAKE_INSTALL_PREFIX}")
endif()
# The packaged programs find libhalvo in the system's library folder, with no
# RPATH; only the self-updating layout carries its own.
set(CMAKE_SKIP_INSTALL_RPATH ON CACHE BOOL "installed binaries carry no RPATH" FORCE)
# cpack builds only what it installs (scripts/package names those targets), not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(ZUVO_DEB_SOURCE zuvo)
set(ZUVO_DEB_RELEASE 1)
set(ZUVO_DEB_VERSION ${PROJECT_VERSION}-${ZUVO_DEB_RELEASE})
string(TIMESTAMP ZUVO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${zuvo_packaging}/copyright.in ${zuvo_packaged}/copyright @ONLY)
configure_file(${zuvo_packaging}/changelog.Debian.in ${zuvo_packaged}/changelog.Debian @ONLY)
_zuvo_gzip(${zuvo_packaged}/changelog.Debian ${zuvo_packaged}/changelog.Debian.gz)

# Each package carries its own copy of both, in /usr/share/doc/<package>.
set(zuvo_deb_packages Unspecified zuvo Development libhalvo-dev)
while(zuvo_deb_packages)
  list(POP_FRONT zuvo_deb_packages component name)
  install(FILES ${zuvo_packaged}/copyright ${zuvo_packaged}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name} COMPONENT ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name})
endwhile()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuvo)
set(CPACK_PACKAGE_VENDOR "zuvo developers")
set(CPACK_PACKAGE_CONTACT "${ZUVO_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZUVO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZUVO_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZUVO_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified Development)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libhalvo's shlibs file, so that programs built against it depend on zuvo.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Unspecified)

set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SECTION utils)
# libhalvo in the library folder: dpkg's ldconfig trigger renews the loader's
# cache (CPack's own postinst and postrm call ldconfig too).
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_CONTROL_EXTRA ${zuvo_packaging}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "keep this computer awake from the system tray
zuvo keeps the computer awake while it is switched on, from a cup-and-saucer
icon in the desktop's system tray. Its panel switches keep-awake on and off,
with a timer, with the display kept on or not, and with the lid closed. On
Linux it holds logind's locks and the desktop's own inhibit.
.
This package also holds libhalvo, the C library of the halvo framework the
app is built on.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "halvo framework - development files
halvo serves a worker program's requests as JSON envelopes over its standard
input and output, supervised by the app. This package holds the headers of
libhalvo's C functions and of the Qt client layer (as static archives), the
CMake package (find_package(halvo) giving halvo::bridge and halvo::client)
and halvo.pc for pkg-config.")
# halvo::client is compiled into each app against these; halvo::bridge needs none.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS "qt6-base-dev, qcoro-qt6-dev, libfmt-dev, libssl-dev")

include(CPack)
