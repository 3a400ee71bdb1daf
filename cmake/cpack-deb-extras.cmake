# Run by CPack for the Debian package only, once the project is installed for it: what
# the package built from debian/ carries besides, put in by debhelper there.
# (The lintian overrides, where they hold: CMakeLists.txt.)
if(CPACK_EOLMORPH_LINTIAN_OVERRIDES)
  file(INSTALL "${CPACK_EOLMORPH_SOURCE_DIR}/debian/eolmorph.lintian-overrides"
    DESTINATION "${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides"
    TYPE FILE RENAME eolmorph
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
