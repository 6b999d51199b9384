# whisper-cli is built outside the tree by scripts/deps.d/whisper.sh (Debian has
# no package of it); the application looks for it beside its own programs.
set(CORVAK_WHISPER_PROGRAM ${CMAKE_SOURCE_DIR}/build-deps/whisper/bin/whisper-cli)
if(EXISTS ${CORVAK_WHISPER_PROGRAM})
  add_custom_command(OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/whisper-cli
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CORVAK_WHISPER_PROGRAM} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/whisper-cli
    DEPENDS ${CORVAK_WHISPER_PROGRAM} VERBATIM)
  add_custom_target(corvak_whisper_cli ALL DEPENDS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/whisper-cli)
else()
  message(WARNING "whisper-cli not found (run scripts/deps.sh): speech will report it missing")
endif()
