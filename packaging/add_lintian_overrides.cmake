# Run by cpack on the package's files before it packs them: lintian's
# overrides go into the package only, not into a plain installation.
configure_file("${CMAKE_CURRENT_LIST_DIR}/lintian-overrides"
               "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/lintian/overrides/heroform" COPYONLY)
