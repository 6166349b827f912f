# Settings that hold for every target.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")

find_package(Threads REQUIRED)

# A multiply-add is fused only where the code says so: results are the same bits on every target.
add_compile_options(-ffp-contract=off -fno-math-errno -ffunction-sections -fdata-sections)

if(ZELTORA_SANITIZERS)
  add_compile_options(-fsanitize=${ZELTORA_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZELTORA_SANITIZERS})
  add_compile_definitions(ZELTORA_SANITIZED)
endif()

# GCC 12 sees overlapping copies in sound std::string concatenations.
add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)

set(ZELTORA_WARNINGS -Wall -Wextra -Wshadow -Wno-missing-field-initializers -Wno-psabi)
if(ZELTORA_WARNINGS_AS_ERRORS)
  list(APPEND ZELTORA_WARNINGS -Werror)
endif()
