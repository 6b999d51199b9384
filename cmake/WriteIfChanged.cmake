# corvak_write_if_changed(<file> <text>): leaves a file with the same text
# untouched, so a regenerated source does not rebuild what depends on it.
function(corvak_write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()
