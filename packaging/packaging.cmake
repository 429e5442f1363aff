# What an installed ORU brings besides its programs and library: manual pages (generated from the
# programs' own --help and cli/manual.txt), shell completions, the desktop entry, the icon, the
# AppStream metadata, and per package its copyright and changelog; then the Debian packages that
# `make package` builds (CPack, one package per install component).
# Included from CMakeLists.txt on Linux, after the programs' targets exist.

set(ORU_PKG ${CMAKE_SOURCE_DIR}/packaging)
set(ORU_APP_ID org.oru.oru)  # desktop entry, icon and AppStream id
set(ORU_GEN ${CMAKE_BINARY_DIR}/packaging)
# The packages' maintainer, also the author of their changelog entry.
set(CPACK_PACKAGE_CONTACT "The ORU developers <oru-developers@example.org>" CACHE STRING
    "Maintainer of the Debian packages")
file(MAKE_DIRECTORY ${ORU_GEN})
find_program(ORU_GZIP gzip REQUIRED)

# gzip -9n (no name or time stamp, so the same input packs the same), as Debian wants its manual
# pages and changelogs.
function(oru_gzip in out)
  add_custom_command(OUTPUT ${out} COMMAND ${ORU_GZIP} -9n -c ${in} > ${out} DEPENDS ${in}
                     VERBATIM)
endfunction()

# ---- manual pages -------------------------------------------------------------------------------

add_executable(oru_manpage ${ORU_PKG}/man/manpage.cpp)
set(ORU_PAGES "")
function(oru_man_page page program component)
  set(out ${CMAKE_BINARY_DIR}/${page}.1)
  add_custom_command(OUTPUT ${out}
    COMMAND oru_manpage ${page} ${CMAKE_SOURCE_DIR}/cli/manual.txt ${PROJECT_VERSION}
            $<TARGET_FILE:${program}> ${out}
    DEPENDS oru_manpage ${program} ${CMAKE_SOURCE_DIR}/cli/manual.txt
    COMMENT "Manual page ${page}(1)" VERBATIM)
  oru_gzip(${out} ${ORU_GEN}/${page}.1.gz)
  install(FILES ${ORU_GEN}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${component})
  set(ORU_PAGES ${ORU_PAGES} ${out} ${ORU_GEN}/${page}.1.gz PARENT_SCOPE)
endfunction()
oru_man_page(oru oru_cli cli)
if(TARGET oru-gui)
  oru_man_page(oru-gui oru-gui gui)
endif()
add_custom_target(oru_manpages ALL DEPENDS ${ORU_PAGES})

# ---- shell completions --------------------------------------------------------------------------

set(ORU_COMPL ${ORU_PKG}/completions)
install(FILES ${ORU_COMPL}/oru.bash RENAME oru
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)
install(FILES ${ORU_COMPL}/_oru DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        COMPONENT cli)
install(FILES ${ORU_COMPL}/oru.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
        COMPONENT cli)

# ---- the desktop program: entry, icon, AppStream metadata, completions --------------------------

if(TARGET oru-gui)
  set(ORU_DESKTOP ${ORU_PKG}/desktop)
  install(FILES ${ORU_DESKTOP}/${ORU_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
  install(FILES ${ORU_DESKTOP}/${ORU_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT gui)
  install(FILES ${ORU_DESKTOP}/${ORU_APP_ID}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT gui)
  # The bitmaps are drawn from the SVG at build time, so there is one drawing.
  find_program(ORU_RSVG rsvg-convert)
  if(ORU_RSVG)
    set(ORU_PNGS "")
    foreach(px 48 256)
      set(png ${ORU_GEN}/${ORU_APP_ID}-${px}.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${ORU_RSVG} -w ${px} -h ${px} -o ${png} ${ORU_DESKTOP}/${ORU_APP_ID}.svg
        DEPENDS ${ORU_DESKTOP}/${ORU_APP_ID}.svg VERBATIM)
      install(FILES ${png} RENAME ${ORU_APP_ID}.png
              DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${px}x${px}/apps COMPONENT gui)
      list(APPEND ORU_PNGS ${png})
    endforeach()
    add_custom_target(oru_icons ALL DEPENDS ${ORU_PNGS})
  else()
    message(STATUS "rsvg-convert not found: the 48 and 256 px icons are not made (scripts/install-deps)")
  endif()
  install(FILES ${ORU_COMPL}/oru-gui.bash RENAME oru-gui
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT gui)
  install(FILES ${ORU_COMPL}/oru-gui.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT gui)
endif()

# ---- the packages -------------------------------------------------------------------------------

set(ORU_DEB_LIB liboru${ORU_SOVERSION})
set(ORU_DEB_PACKAGES cli oru gui oru-gui lib ${ORU_DEB_LIB} dev liboru-dev)

# Each package carries its copyright and changelog in /usr/share/doc/PACKAGE.
configure_file(${ORU_PKG}/debian/changelog.in ${ORU_GEN}/changelog @ONLY)
oru_gzip(${ORU_GEN}/changelog ${ORU_GEN}/changelog.gz)
add_custom_target(oru_changelog ALL DEPENDS ${ORU_GEN}/changelog.gz)
set(comps ${ORU_DEB_PACKAGES})
while(comps)
  list(POP_FRONT comps comp pkg)
  install(FILES ${ORU_PKG}/debian/copyright ${ORU_GEN}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${pkg} COMPONENT ${comp})
endwhile()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME oru)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The ORU developers")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli gui lib dev)
if(NOT TARGET oru-gui)
  list(REMOVE_ITEM CPACK_COMPONENTS_ALL gui)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME oru)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_CLI_DESCRIPTION "personal record keeper - command line
ORU keeps records: one line of text each, filed under any number of keys,
in an index that is a folder of plain text files. It recalls the records
under all or any of some keys, lists the newest ones and the keys with
their counts, searches values, keeps encrypted values and documents, and
syncs devices over the network, through a shared folder or with bundle
files without one undoing the other's deletes or edits.

This package holds the command line, oru, with its manual page and its
completions for bash, zsh and fish.")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME oru-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION x11)
set(CPACK_COMPONENT_GUI_DESCRIPTION "personal record keeper - desktop program
ORU keeps records: one line of text each, filed under any number of keys,
in an index that is a folder of plain text files.

This package holds the desktop program, oru-gui: a window that searches an
index by keys, lists the newest records and the keys, adds, edits, deletes
and reveals encrypted records, and switches between index folders.")

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${ORU_DEB_LIB})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# A shlibs file, so that packages linking liboru depend on it, and the ldconfig trigger that
# Debian 12 wants in place of ldconfig calls (the scripts given here keep CPack from adding them).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${ORU_PKG}/debian/triggers ${ORU_PKG}/debian/postinst
    ${ORU_PKG}/debian/postrm)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_LIB_DESCRIPTION "personal record keeper - shared library
ORU keeps records: one line of text each, filed under any number of keys,
in an index that is a folder of plain text files.

This package holds liboru, the engine behind the command line and the
desktop program, for programs that embed it through its C interface.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME liboru-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The header and oru.pc are what an embedder builds against; oru.pc names libsodium privately,
# which a static link (liboru.a) needs.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ORU_DEB_LIB} (= ${PROJECT_VERSION}), libsodium-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION "personal record keeper - development files
ORU keeps records: one line of text each, filed under any number of keys,
in an index that is a folder of plain text files.

This package holds what a C or C++ program needs to embed ORU: the header
oru_embed.h, the pkg-config file oru.pc, and liboru as a shared link and
a static archive.")

include(CPack)

# ---- checks of the installed pieces -------------------------------------------------------------

if(ORU_TESTS)
  add_test(NAME packaging_manpages COMMAND bash ${CMAKE_SOURCE_DIR}/tests/packaging/manpages_test.sh
    ${CMAKE_BINARY_DIR} $<TARGET_FILE:oru_cli> $<$<TARGET_EXISTS:oru-gui>:$<TARGET_FILE:oru-gui>>)
  add_test(NAME packaging_completions COMMAND bash ${CMAKE_SOURCE_DIR}/tests/packaging/completions_test.sh
    ${ORU_COMPL} $<TARGET_FILE_DIR:oru_cli>)
  add_test(NAME packaging_desktop COMMAND bash ${CMAKE_SOURCE_DIR}/tests/packaging/desktop_test.sh ${ORU_PKG}/desktop)
  set_tests_properties(packaging_manpages packaging_completions packaging_desktop PROPERTIES
    LABELS unit SKIP_RETURN_CODE 77)
endif()
