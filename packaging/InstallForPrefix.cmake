# Install steps that depend on where and how this install goes, run by the
# install script itself: the menu entry, the launcher and the manual page name
# the installed folders, and cpack installs under /usr whatever prefix the
# tree was configured with, so they are made here for CMAKE_INSTALL_PREFIX.
#
# Set by the install rule that includes this file: ORVANEL_SOURCE_DIR,
# ORVANEL_WORK_DIR, ORVANEL_BINDIR, ORVANEL_DATADIR, ORVANEL_MANDIR (as
# GNUInstallDirs gives them), PROJECT_VERSION, GZIP_PROGRAM, STRIP_PROGRAM.

function(orvanel_full_path out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

function(orvanel_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${status}")
  endif()
endfunction()

orvanel_full_path(bindir "${ORVANEL_BINDIR}")
orvanel_full_path(datadir "${ORVANEL_DATADIR}")
orvanel_full_path(mandir "${ORVANEL_MANDIR}")
set(ORVANEL_SHADER_DIR "${datadir}/orvanel/shaders")
set(ORVANEL_VIEWER "${bindir}/orvanel")

set(out "${ORVANEL_WORK_DIR}")
configure_file("${ORVANEL_SOURCE_DIR}/orvanel.desktop.in" "${out}/orvanel.desktop" @ONLY)
configure_file("${ORVANEL_SOURCE_DIR}/orvanel-shaders.in" "${out}/orvanel-shaders" @ONLY)
configure_file("${ORVANEL_SOURCE_DIR}/orvanel.1.in" "${out}/orvanel.1" @ONLY)
# Debian ships manual pages compressed; -n keeps the archive reproducible.
orvanel_run("${GZIP_PROGRAM}" -9nkf "${out}/orvanel.1")
file(CREATE_LINK orvanel.1.gz "${out}/orvanel-shaders.1.gz" SYMBOLIC)

file(INSTALL DESTINATION "${bindir}" TYPE PROGRAM FILES "${out}/orvanel-shaders")
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${out}/orvanel.desktop")
file(INSTALL DESTINATION "${mandir}/man1" TYPE FILE
  FILES "${out}/orvanel.1.gz" "${out}/orvanel-shaders.1.gz")

# strip alone leaves .comment and .note, which nothing installed reads.
if(CMAKE_INSTALL_DO_STRIP)
  orvanel_run("${STRIP_PROGRAM}" --remove-section=.comment --remove-section=.note
    "$ENV{DESTDIR}${ORVANEL_VIEWER}")
endif()
