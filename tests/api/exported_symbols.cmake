# cmake -DNM=<nm> -DLIBRARY=<file> -P exported_symbols.cmake: the library defines the seven exports and no other.
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}" OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^ \n]+\n" found "${listing}")
list(TRANSFORM found STRIP)
list(SORT found)

set(expected GetVersion Init Process Reset SetCaliData SetCameraImageInfo Uninit)
list(TRANSFORM expected PREPEND QVX_ZELT_)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} exports\n  ${found}\nin place of\n  ${expected}")
endif()
