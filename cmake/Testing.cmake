# GoogleTest is built from Debian's sources, so that it exists for every target and sanitizer.
set(ZELTORA_GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(INSTALL_GTEST OFF)
add_subdirectory("${ZELTORA_GOOGLETEST_DIR}" googletest EXCLUDE_FROM_ALL)

set(ZELTORA_KERNEL_CACHE_DIR "${PROJECT_BINARY_DIR}/pocl-cache" CACHE PATH
  "Where PoCL keeps the kernels that it has compiled; builds may share it")
set(ZELTORA_TEST_ENVIRONMENT
  "POCL_CACHE_DIR=${ZELTORA_KERNEL_CACHE_DIR}"
  "POCL_WORK_GROUP_SPECIALIZATION=0"
  # PoCL's compiler gives each thread that it runs on a signal stack of its own, from malloc, which the
  # address sanitizer would take for its own and fail to unmap when the thread ends. The leak checker's
  # record of the dynamic thread-local blocks of PoCL's libraries can hold a range that is not mapped, which
  # crashes its scan at exit; it does without the record.
  "ASAN_OPTIONS=allocator_may_return_null=1:use_sigaltstack=0:intercept_tls_get_addr=0"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/leak_suppressions.txt:print_suppressions=0"
  "TSAN_OPTIONS=allocator_may_return_null=1:halt_on_error=1"
  "UBSAN_OPTIONS=print_stacktrace=1")

# zeltora_add_test(<name> [THREADED] [HOST_ONLY] [SHARDS <n>] [SOURCES <file>...] USES <target>...)
# The program <name>_test, made of SOURCES or else of the current folder.
#   THREADED   it starts threads, so the thread sanitizer runs it too
#   HOST_ONLY  it needs what the emulator lacks (an OpenCL device)
#   SHARDS     its cases are spread over so many processes
# The target does not exist in a build that does not run it.
function(zeltora_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "THREADED;HOST_ONLY" "SHARDS" "SOURCES;USES")
  if(ZELTORA_SANITIZERS MATCHES "fuzzer"
     OR (ZELTORA_SANITIZERS STREQUAL "thread" AND NOT arg_THREADED)
     OR (CMAKE_CROSSCOMPILING AND arg_HOST_ONLY))
    return()
  endif()
  if(NOT arg_SOURCES)
    zeltora_folder_sources(arg_SOURCES)
  endif()
  add_executable(${name}_test ${arg_SOURCES})
  target_compile_options(${name}_test PRIVATE ${ZELTORA_WARNINGS} -O1)
  target_link_libraries(${name}_test PRIVATE ${arg_USES} zeltora::test_support GTest::gmock_main)
  if(ZELTORA_SANITIZERS MATCHES "address")
    # Keeps the OpenCL loader from being unloaded, which would orphan its tables and hide whose they are.
    target_link_options(${name}_test PRIVATE "LINKER:--push-state,--no-as-needed,-lOpenCL,--pop-state")
  endif()

  if(NOT arg_SHARDS)
    add_test(NAME ${name} COMMAND ${name}_test --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ZELTORA_TEST_ENVIRONMENT}")
    return()
  endif()
  math(EXPR last "${arg_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}.${shard} COMMAND ${name}_test --gtest_brief=1)
    set_tests_properties(${name}.${shard} PROPERTIES ENVIRONMENT
      "${ZELTORA_TEST_ENVIRONMENT};GTEST_TOTAL_SHARDS=${arg_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()

# zeltora_add_fuzzer(<name> USES <target>...)
# The libFuzzer program <name>_fuzz from <name>_fuzz.cc, in the fuzz preset only. As a test it runs for
# $FUZZ_SECONDS.
function(zeltora_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES")
  if(NOT ZELTORA_SANITIZERS MATCHES "fuzzer")
    return()
  endif()
  add_executable(${name}_fuzz ${name}_fuzz.cc)
  target_compile_options(${name}_fuzz PRIVATE ${ZELTORA_WARNINGS})
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name}_fuzz PRIVATE ${arg_USES})
  set(corpus "${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus")
  file(MAKE_DIRECTORY "${corpus}")
  add_test(NAME ${name}_fuzz
    COMMAND sh -c "exec \"$0\" -max_total_time=\"\${FUZZ_SECONDS:-20}\" -close_fd_mask=1 \"$1\""
            $<TARGET_FILE:${name}_fuzz> "${corpus}")
  set_tests_properties(${name}_fuzz PROPERTIES ENVIRONMENT "${ZELTORA_TEST_ENVIRONMENT}" TIMEOUT 86400)
endfunction()
