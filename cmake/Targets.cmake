# Each folder is one target, made of the sources that lie in it.

# Sets `out` to the sources of the current folder and of the subfolders named after it.
function(zeltora_folder_sources out)
  list(TRANSFORM ARGN APPEND "/*.cc" OUTPUT_VARIABLE patterns)
  file(GLOB sources CONFIGURE_DEPENDS *.cc ${patterns})
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# A shared library of the build tree looks for its neighbours where it lies, as an installed one does. The
# build tree's own path would be padded for the installed one to be written over it, and the empty entries
# of that padding would search the working folder.
function(zeltora_search_beside_itself name)
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
endfunction()

# zeltora_add_module(<name> [FOLDERS <subfolder>...] [USES <target>...])
# The static library zeltora::<name>. It is built when something links it.
function(zeltora_add_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FOLDERS;USES")
  zeltora_folder_sources(sources ${arg_FOLDERS})
  add_library(zeltora_${name} STATIC EXCLUDE_FROM_ALL ${sources})
  add_library(zeltora::${name} ALIAS zeltora_${name})
  target_compile_options(zeltora_${name} PRIVATE ${ZELTORA_WARNINGS})
  target_link_libraries(zeltora_${name} PUBLIC ${arg_USES})
endfunction()

# zeltora_add_platform_library(<name> [USES <target>...])
# platform::<name> is lib<name>.so, declared in the current folder's include/: the device's own when
# ZELTORA_DEVICE_LIBRARY_DIR holds one, else the stand-in built from the current folder.
function(zeltora_add_platform_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  set(device_library "${ZELTORA_DEVICE_LIBRARY_DIR}/lib${name}.so")
  if(ZELTORA_DEVICE_LIBRARY_DIR AND EXISTS "${device_library}")
    message(STATUS "Linking the device's own ${device_library}")
    add_library(${name} SHARED IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${device_library}" IMPORTED_NO_SONAME ON)
  else()
    zeltora_folder_sources(sources)
    add_library(${name} SHARED ${sources})
    target_include_directories(${name} PRIVATE include)
    target_compile_options(${name} PRIVATE ${ZELTORA_WARNINGS})
    target_link_libraries(${name} PRIVATE ${arg_USES})
    zeltora_search_beside_itself(${name})
    install(TARGETS ${name} LIBRARY)
  endif()
  target_include_directories(${name} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
  add_library(platform::${name} ALIAS ${name})
endfunction()
