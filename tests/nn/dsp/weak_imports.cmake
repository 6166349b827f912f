# cmake -DNM=<nm> -DLIBRARY=<file> -P weak_imports.cmake: the library imports the remote-procedure-call
# functions weakly, so that it loads on a phone without their library.
execute_process(COMMAND "${NM}" -D --undefined-only "${LIBRARY}" OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
foreach(name remote_handle_open remote_handle_invoke remote_handle_close rpcmem_alloc rpcmem_free)
  if(NOT listing MATCHES "w ${name}\n")
    message(FATAL_ERROR "${LIBRARY} does not import ${name} weakly:\n${listing}")
  endif()
endforeach()
