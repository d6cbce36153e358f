# The installer, quorvanebox-setup-<x86|x64>.exe in the build folder: NSIS
# (Debian's nsis) over installer/quorvanebox.nsi, holding the program and
# every plugin this tree builds. Part of the normal build, so the installer
# tests always run on the current one; `make dist` collects both arches.
find_program(QV_MAKENSIS makensis)
if(NOT QV_MAKENSIS)
  message(WARNING "makensis not found (tools/setup.sh installs nsis): no installer")
  return()
endif()
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(QV_DIST_ARCH x64)
else()
  set(QV_DIST_ARCH x86)
endif()
set(QV_INSTALLER ${CMAKE_BINARY_DIR}/quorvanebox-setup-${QV_DIST_ARCH}.exe
    CACHE INTERNAL "the installer this tree builds")
set(QV_NSI ${CMAKE_SOURCE_DIR}/installer/quorvanebox.nsi CACHE INTERNAL "the installer script")

# qv_installer(<target> OUTPUT <file> [CONTROL <dll target>]): the installer
# of this tree's program and plugins; CONTROL names the ActiveX control it
# registers (tarnlink when that target exists).
function(qv_installer target)
  cmake_parse_arguments(A "" "OUTPUT;CONTROL" "" ${ARGN})
  set(defs -DARCH=${QV_DIST_ARCH} -DEXE=$<TARGET_FILE:quorvanebox>
      -DICON=${CMAKE_BINARY_DIR}/host/app/quorvanebox.ico -DOUTFILE=${A_OUTPUT})
  set(deps quorvanebox ${QV_NSI})
  if(TARGET arcx)
    list(APPEND defs -DARCX=$<TARGET_FILE:arcx> -DSEVENZIP=${CMAKE_BINARY_DIR}/plugins/7z.dll)
    list(APPEND deps arcx)
  endif()
  foreach(p pelicore devprint)
    if(TARGET ${p})
      string(TOUPPER ${p} P)
      list(APPEND defs -D${P}=$<TARGET_FILE:${p}>)
      list(APPEND deps ${p})
    endif()
  endforeach()
  if(A_CONTROL)
    list(APPEND defs -DTARNLINK=$<TARGET_FILE:${A_CONTROL}>)
    list(APPEND deps ${A_CONTROL})
  endif()
  add_custom_command(OUTPUT ${A_OUTPUT}
    COMMAND ${QV_MAKENSIS} -V2 -NOCD ${defs} ${QV_NSI}
    DEPENDS ${deps}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Building the installer ${A_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${A_OUTPUT})
endfunction()

set(_control)
if(TARGET tarnlink)
  set(_control CONTROL tarnlink)
endif()
qv_installer(qv_installer OUTPUT ${QV_INSTALLER} ${_control})

add_subdirectory(${CMAKE_SOURCE_DIR}/tests/dist ${CMAKE_BINARY_DIR}/tests/dist)
