# Installs a file configured with the full path of an installed program, the path
# taken when installing: "cmake --install --prefix" and the packages (prefix /usr)
# each name their own program, not the prefix the build was configured with.
#   fotoloom_install_configured(TEMPLATE VARIABLE PROGRAM DESTINATION)
function(fotoloom_install_configured template variable program destination)
  include(GNUInstallDirs)
  get_filename_component(name ${template} NAME_WLE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/installed/${name})
  install(CODE "set(${variable} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
configure_file(\"${template}\" \"${out}\" @ONLY)")
  install(FILES ${out} DESTINATION ${destination})
endfunction()
