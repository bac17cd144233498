# What every Ostrevo program for Windows carries: the application manifest (UTF-8 as the active
# code page, per-monitor DPI awareness) and, for the two programs people run, the program's icon
# and the version information that Explorer shows. Included by the top CMakeLists.txt in a
# Windows build.

set(OSTREVO_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})
if(NOT DEFINED OSTREVO_VERSION_YEAR)
  string(REGEX REPLACE "^.*\\.([0-9][0-9][0-9][0-9])$" "\\1" OSTREVO_VERSION_YEAR "${OSTREVO_VERSION_DATE}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/icon.cmake)
set(OSTREVO_ICON_FILE ${CMAKE_CURRENT_BINARY_DIR}/ostrevo.ico)
ostrevo_icon_ico(ostrevo_windows_icon ${OSTREVO_ICON_FILE})

# The build settings the installer takes (scripts/windows.sh --installer,
# packaging/windows/installer.nsi): the version, the maker's name and the icon.
string(REPLACE "$" "$$" OSTREVO_NSIS_AUTHOR "${AUTHOR}")
string(REPLACE "\"" "$\\\"" OSTREVO_NSIS_AUTHOR "${OSTREVO_NSIS_AUTHOR}")
configure_file(${OSTREVO_WINDOWS_DIR}/installer-settings.nsh.in ${CMAKE_BINARY_DIR}/installer/settings.nsh @ONLY)

# ostrevo_windows_resources(TARGET NAME [DESCRIPTION]): links the manifest into TARGET and, with a
# DESCRIPTION, the icon and the version information naming the program NAME.exe.
function(ostrevo_windows_resources target name)
  set(OSTREVO_MANIFEST_NAME ${name})
  set(OSTREVO_RC_NAME ${name})
  set(OSTREVO_RC_DESCRIPTION "${ARGN}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(OSTREVO_MANIFEST_FILE ${out}/${name}.manifest)
  configure_file(${OSTREVO_WINDOWS_DIR}/ostrevo.manifest.in ${OSTREVO_MANIFEST_FILE} @ONLY)
  if(OSTREVO_RC_DESCRIPTION)
    configure_file(${OSTREVO_WINDOWS_DIR}/resources.rc.in ${out}/${name}.rc @ONLY)
  else()
    file(WRITE ${out}/${name}.rc.tmp "1 24 \"${OSTREVO_MANIFEST_FILE}\"\n")
    configure_file(${out}/${name}.rc.tmp ${out}/${name}.rc COPYONLY)
  endif()
  target_sources(${target} PRIVATE ${out}/${name}.rc)
  if(OSTREVO_RC_DESCRIPTION)
    add_dependencies(${target} ostrevo_windows_icon)
    set_source_files_properties(${out}/${name}.rc PROPERTIES
      OBJECT_DEPENDS "${OSTREVO_MANIFEST_FILE};${OSTREVO_ICON_FILE}")
  else()
    set_source_files_properties(${out}/${name}.rc PROPERTIES OBJECT_DEPENDS ${OSTREVO_MANIFEST_FILE})
  endif()
endfunction()
