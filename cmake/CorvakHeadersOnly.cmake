include_guard(GLOBAL)
# corvak_headers_only(<name> <imported target>): an imported target with the
# include folders and compile options of <imported target> and none of its
# libraries, for a library the code opens itself at its first use. Imported
# like the one it stands for, so every compile line stays as it was.
function(corvak_headers_only name of)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  foreach(property INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_OPTIONS)
    get_target_property(value ${of} ${property})
    if(value)
      set_target_properties(${name} PROPERTIES ${property} "${value}")
    endif()
  endforeach()
endfunction()
