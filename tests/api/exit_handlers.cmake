# cmake -DNM=<nm> -DLIBRARY=<file> -DOBJECTS=<folder> -P exit_handlers.cmake: the library leaves nothing for
# the exit handlers to destroy, since an instance's threads may still run while they do. Its exit
# handlers, which hold the exit back while a thread of ours is inside the GPU driver, are registered in
# exit_gate.cc, and no other object of the library (its archives and objects below <folder>) registers one.
set(handlers "(__cxa_atexit|__cxa_thread_atexit[a-z_]*|atexit|on_exit)")
execute_process(COMMAND "${NM}" -D --undefined-only "${LIBRARY}" OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "${handlers}(@[^ \n]*)?\n" found "${listing}")
list(FILTER found EXCLUDE REGEX "^__cxa_(thread_)?atexit[@\n]")
if(found)
  message(FATAL_ERROR "${LIBRARY} registers exit handlers through\n  ${found}")
endif()

# The archives, which are made anew with each build, and the library's own objects.
file(GLOB_RECURSE objects "${OBJECTS}/*.a" "${OBJECTS}/*.o")
list(FILTER objects INCLUDE REGEX "(\\.a|/zeltora\\.dir/.*\\.o)$")
if(NOT objects)
  message(FATAL_ERROR "no objects of the library below ${OBJECTS}")
endif()
execute_process(COMMAND "${NM}" -A --undefined-only ${objects} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]*:[ \t]+U ${handlers}[^\n]*\n" found "${listing}")
list(FILTER found EXCLUDE REGEX "exit_gate\\.cc\\.o:")
if(found)
  message(FATAL_ERROR "objects of ${LIBRARY} register exit handlers:\n  ${found}")
endif()
