# cmake -DFROM=<file> -DTO=<file> -P CopyIfPresent.cmake
# Copies FROM to TO when FROM exists and TO differs (permissions kept); says
# once per build what is still missing instead of failing it.
if(EXISTS ${FROM})
  get_filename_component(folder ${TO} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${FROM} ${TO} COMMAND_ERROR_IS_FATAL ANY)
else()
  get_filename_component(name ${FROM} NAME)
  message(STATUS "${name} is still missing (run scripts/deps.sh)")
endif()
