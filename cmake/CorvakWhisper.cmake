# whisper-cli is built outside the tree by scripts/deps.d/whisper.sh (Debian has
# no package of it); the application looks for it beside its own programs.
include(CorvakBesidePrograms)
set(CORVAK_WHISPER_PROGRAM ${CMAKE_SOURCE_DIR}/build-deps/whisper/bin/whisper-cli)
if(NOT EXISTS ${CORVAK_WHISPER_PROGRAM})
  message(WARNING "whisper-cli not found (run scripts/deps.sh, and the next build copies it): speech reports it missing until then")
endif()
corvak_copy_beside_programs(corvak_whisper_cli ${CORVAK_WHISPER_PROGRAM})
