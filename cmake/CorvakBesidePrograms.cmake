# Pieces that scripts/deps.sh installs outside the tree (ONNX Runtime,
# whisper-cli) and that the programs open from their own folder.
#
# corvak_copy_beside_programs(<target> <file>): copies <file> into the
# programs' folder under its own name. Found at configure, the copy is a rule
# that follows the file. Missing at configure, it is a step that looks again
# at every build and copies the file once it is there, so a build after
# scripts/deps.sh needs no new configure to bring it in.
function(corvak_copy_beside_programs target file)
  get_filename_component(name ${file} NAME)
  set(copy ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
  if(EXISTS ${file})
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${copy}
      DEPENDS ${file} VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${copy})
  else()
    add_custom_target(${target} ALL
      COMMAND ${CMAKE_COMMAND} -DFROM=${file} -DTO=${copy} -P ${CMAKE_SOURCE_DIR}/cmake/CopyIfPresent.cmake
      VERBATIM)
  endif()
endfunction()
