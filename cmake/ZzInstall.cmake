# Install rules: the public headers, the shared library with a versioned SONAME, a pkg-config
# file, a CMake package with the imported target ZAZaraDaz::zazaradaz, and the udev rule that
# lets the logged-in user open the pad's hidraw node.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(zazaradaz PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
# A host built against the target (here by add_subdirectory, or from the installed package)
# finds zazaradaz/qv.h.
target_include_directories(zazaradaz INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
add_library(ZAZaraDaz::zazaradaz ALIAS zazaradaz)

# udev reads <prefix>/lib/udev/rules.d whatever the multiarch library folder is.
set(ZZ_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule goes, relative to the prefix (or absolute)")

install(TARGETS zazaradaz EXPORT ZAZaraDazTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zazaradaz
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development FILES_MATCHING PATTERN "*.h")
install(EXPORT ZAZaraDazTargets NAMESPACE ZAZaraDaz::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZAZaraDaz COMPONENT development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZAZaraDazConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZAZaraDazConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZAZaraDaz)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZAZaraDazConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZAZaraDazConfig.cmake
  ${PROJECT_BINARY_DIR}/ZAZaraDazConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ZAZaraDaz COMPONENT development)

# Relative to the .pc file, so a package installed under any prefix (or moved) still resolves.
file(RELATIVE_PATH ZZ_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" ZZ_PC_TO_PREFIX "${ZZ_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zazaradaz.pc.in ${PROJECT_BINARY_DIR}/zazaradaz.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zazaradaz.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

install(FILES ${PROJECT_SOURCE_DIR}/cmake/70-zazaradaz.rules
  DESTINATION ${ZZ_UDEV_RULES_DIR} COMPONENT runtime)
