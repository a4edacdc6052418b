# Installing quillwork: the tool, the renderer's headers (include/tzshaders)
# with a CMake package (find_package(quillwork CONFIG) gives the INTERFACE
# target quillwork::tzshaders, which carries C++20 and xxHash's header) and a
# pkg-config file (quillwork), and a Debian package of all of it
# (cpack -G DEB in the build folder). The headers are the same on every
# architecture, so their package files go under share/.
include(CMakePackageConfigHelpers)

install(TARGETS quillwork RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/tzshaders DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

set(qw_package_dir ${CMAKE_INSTALL_DATADIR}/quillwork/cmake)
install(TARGETS tzshaders EXPORT quillworkTargets)
install(EXPORT quillworkTargets NAMESPACE quillwork:: DESTINATION ${qw_package_dir})
configure_package_config_file(cmake/quillworkConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/quillworkConfig.cmake
                              INSTALL_DESTINATION ${qw_package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/quillworkConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quillworkConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/quillworkConfigVersion.cmake
        DESTINATION ${qw_package_dir})

# The pkg-config file finds the prefix from where it lies, so it holds for any
# prefix the files are installed into (cmake --install --prefix, cpack's /usr).
configure_file(cmake/quillwork.pc.in ${CMAKE_CURRENT_BINARY_DIR}/quillwork.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quillwork.pc DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig)

# The Debian package: the tool's libraries as dpkg-shlibdeps finds them, the
# headers' xxHash, and the Vulkan loader that render opens at run time.
set(CPACK_PACKAGE_NAME quillwork)
set(CPACK_PACKAGE_VENDOR "quillwork")
set(CPACK_PACKAGE_CONTACT "quillwork developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Xbox 360 shader containers to HLSL, DXIL and SPIR-V packs, with the renderer's headers")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libxxhash-dev")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libvulkan1")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
