# Installs the library, its one header and the files that find_package(zeltora) reads.
include(CMakePackageConfigHelpers)

set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/zeltora")
install(TARGETS zeltora EXPORT zeltora LIBRARY)
install(DIRECTORY include/zeltora TYPE INCLUDE)
install(EXPORT zeltora NAMESPACE zeltora:: FILE zeltoraConfig.cmake DESTINATION "${package_dir}")
write_basic_package_version_file(zeltoraConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/zeltoraConfigVersion.cmake" DESTINATION "${package_dir}")
