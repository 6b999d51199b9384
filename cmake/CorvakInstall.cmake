# What `cmake --install build --prefix <prefix>` puts in place: the programs
# in <prefix>/bin and their resources in <prefix>/share/corvak, the layout
# the resource lookup finds from the running program, plus the desktop entry
# and icon. The test-only driver stays in the build tree.
include(GNUInstallDirs)

set(corvak_installed_programs corvak corvak-embedder corvak-atlas corvak-ocr corvak-elisareti
                              corvak-sesortami corvak-telefon corvak-eslik-kapi
                              corvak-dosya-secici)
foreach(program ${corvak_installed_programs})
  if(TARGET ${program})
    # A helper not built in this tree is left out rather than failing the install.
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} OPTIONAL)
  endif()
endforeach()

# The notices the build collected (THIRD-PARTY-NOTICES.md, licenses/), then
# the resources kept in the source tree beside them.
install(DIRECTORY ${CMAKE_BINARY_DIR}/share/corvak/ DESTINATION ${CMAKE_INSTALL_DATADIR}/corvak
        PATTERN "*.new" EXCLUDE)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/share/corvak/ DESTINATION ${CMAKE_INSTALL_DATADIR}/corvak)
if(CORVAK_SEED_MODELS_DIR)
  install(DIRECTORY ${CORVAK_SEED_MODELS_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/corvak/modeller)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/share/applications/corvak.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/share/icons/hicolor/scalable/apps/corvak.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
