# cmake -DREADELF=<readelf> "-DLIBRARIES=<file>;..." -P library_search_path.cmake: no library searches a
# folder that depends on where the process was started. An empty entry of a search path names the working
# folder, and so does every entry that is neither absolute nor under $ORIGIN, from a folder below it.
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND "${READELF}" -d "${library}" OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "\\((RUNPATH|RPATH)\\)[^\n]*\\[[^]\n]*\\]" paths "${listing}")
  foreach(path IN LISTS paths)
    string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" entries "${path}")
    string(REPLACE ":" ";" entries "${entries}")
    foreach(entry IN LISTS entries)  # empty ones included
      if(NOT entry MATCHES "^(/|\\$ORIGIN(/|$)|\\$\\{ORIGIN\\}(/|$))")
        message(FATAL_ERROR "${library}: the entry '${entry}' of ${path} depends on the working folder")
      endif()
    endforeach()
  endforeach()
endforeach()
