# The compiled-in models: tools/importer makes their source file from trained weights at build time.

set(ZELTORA_MODEL_FILE "${ZELTORA_DATA_DIR}/selfie_segmentation.tflite" CACHE FILEPATH
  "The trained weights of the segmentation models")
set(ZELTORA_HOST_CXX_COMPILER c++ CACHE STRING "Builds the model importer when cross-compiling")

function(zeltora_check_model_file)
  set(expected 8d13b7fae74af625c641226813616a2117bd6bca19eb3b75574621fc08557f27)
  set(problem "is missing")
  if(EXISTS "${ZELTORA_MODEL_FILE}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZELTORA_MODEL_FILE}")
    file(SHA256 "${ZELTORA_MODEL_FILE}" actual)
    if(actual STREQUAL expected)
      return()
    endif()
    set(problem "is not the expected file; delete it")
  endif()
  message(FATAL_ERROR "${ZELTORA_MODEL_FILE}, the weights of the segmentation models, ${problem}.\n"
    "Run scripts/setup.sh to fetch it, or name a local copy with -DZELTORA_MODEL_FILE=<path>. "
    "NOTICE says where it comes from. Its SHA-256 is ${expected}.")
endfunction()

# Sets `out` to an importer that runs on this machine. A cross build makes one in a native build tree of its
# own, unoptimised because that compiles sooner and it runs only for a moment.
function(zeltora_host_importer out)
  if(NOT CMAKE_CROSSCOMPILING)
    set(${out} model_importer PARENT_SCOPE)
    return()
  endif()
  set(tree "${PROJECT_BINARY_DIR}/host-tools")
  set(program "${tree}/tools/importer/model_importer")
  include(ExternalProject)
  ExternalProject_Add(host_model_importer
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${tree}"
    CONFIGURE_COMMAND "${CMAKE_COMMAND}" -E env
      --unset=CMAKE_TOOLCHAIN_FILE --unset=CC --unset=CFLAGS --unset=CXXFLAGS --unset=LDFLAGS
      "${CMAKE_COMMAND}" -S <SOURCE_DIR> -B <BINARY_DIR> -G "${CMAKE_GENERATOR}" -DCMAKE_BUILD_TYPE=None
      "-DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}"
      "-DCMAKE_CXX_COMPILER=${ZELTORA_HOST_CXX_COMPILER}"
      "-DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}"
      "-DZELTORA_MODEL_FILE=${ZELTORA_MODEL_FILE}"
    BUILD_COMMAND "${CMAKE_COMMAND}" --build <BINARY_DIR> --target model_importer
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${program}"
    INSTALL_COMMAND ""
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_OUTPUT_ON_FAILURE ON
    EXCLUDE_FROM_ALL ON)
  set(${out} "${program}" PARENT_SCOPE)
endfunction()

# The static library zeltora::<name>, which defines what runner/compiled_networks.h declares.
function(zeltora_add_compiled_networks name)
  zeltora_check_model_file()
  zeltora_host_importer(importer)
  set(source "${CMAKE_CURRENT_BINARY_DIR}/compiled_networks.cc")
  add_custom_command(OUTPUT "${source}"
    COMMAND "${importer}" "${ZELTORA_MODEL_FILE}" "${source}"
    DEPENDS "${importer}" "${ZELTORA_MODEL_FILE}"
    COMMENT "Importing the segmentation models"
    VERBATIM)
  add_library(zeltora_${name} STATIC EXCLUDE_FROM_ALL "${source}")
  add_library(zeltora::${name} ALIAS zeltora_${name})
  target_link_libraries(zeltora_${name} PRIVATE zeltora::base)
  if(CMAKE_CROSSCOMPILING)
    add_dependencies(zeltora_${name} host_model_importer)
  endif()
endfunction()
