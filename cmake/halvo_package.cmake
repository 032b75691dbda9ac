# halvo as another project builds on it, installed in the Development component:
#
#  - a CMake package, find_package(halvo), with the imported targets
#    halvo::bridge (libhalvo and halvo.h) and halvo::client (the Qt client
#    layer), in <libdir>/cmake/halvo; every path in it is relative to where it
#    is installed;
#  - halvo.pc for pkg-config, for libhalvo, in <libdir>/pkgconfig.
include(CMakePackageConfigHelpers)

set(HALVO_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/halvo)
set(package ${CMAKE_BINARY_DIR}/package)

install(EXPORT halvo-bridge NAMESPACE halvo:: FILE halvoBridgeTargets.cmake
  DESTINATION ${HALVO_PACKAGE_DIR} COMPONENT Development)
install(EXPORT halvo-client NAMESPACE halvo:: FILE halvoClientTargets.cmake
  DESTINATION ${HALVO_PACKAGE_DIR} COMPONENT Development)

# What the client layer's static archives link, found again where halvo is used.
set(HALVO_QT_VERSION ${Qt6_VERSION})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/halvoConfig.cmake.in
  ${package}/halvoConfig.cmake INSTALL_DESTINATION ${HALVO_PACKAGE_DIR})
# One major version keeps libhalvo's functions, as its SONAME says.
write_basic_package_version_file(${package}/halvoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${package}/halvoConfig.cmake ${package}/halvoConfigVersion.cmake
  DESTINATION ${HALVO_PACKAGE_DIR} COMPONENT Development)

# halvo.pc names the prefix it is installed in, which `cmake --install --prefix`
# may choose only then; so it is written when installing, beside the build, and
# installed from there. Its folders are ${prefix}/... unless they are absolute.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
    set(pc_full_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(pc_${dir} "\\\${prefix}/${CMAKE_INSTALL_${dir}}")
    set(pc_full_${dir} "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(libdir \"${pc_LIBDIR}\")
  set(includedir \"${pc_INCLUDEDIR}\")
  set(version \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/halvo.pc.in\" \"${package}/halvo.pc\" @ONLY)
  file(INSTALL DESTINATION \"${pc_full_LIBDIR}/pkgconfig\"
       TYPE FILE FILES \"${package}/halvo.pc\")
" COMPONENT Development)
