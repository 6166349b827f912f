# cmake -DNM=<nm> -DLIBRARY=<file> -P exit_handlers.cmake: the library leaves nothing for the exit handlers to
# destroy, since an instance's threads may still run while they do.
execute_process(COMMAND "${NM}" -D --undefined-only "${LIBRARY}" OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "(__cxa_atexit|__cxa_thread_atexit[a-z_]*|atexit|on_exit)(@[^ \n]*)?\n" found "${listing}")
if(found)
  message(FATAL_ERROR "${LIBRARY} registers exit handlers through\n  ${found}")
endif()
