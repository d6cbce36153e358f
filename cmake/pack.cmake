# qv_pack_program(<target> OUTPUT <file> [BASE <exe target>] [DIRS ...] [FILES name=path ...]
#                 [TEXTS name=text ...] [DEPENDS ...])
# Writes OUTPUT: the BASE program (or nothing) with a ZIP archive appended that
# holds the DIRS' contents, FILES and TEXTS. Rebuilt when any input changes.
find_program(QV_PYTHON NAMES python3 REQUIRED)
set(QV_PACK_TOOL ${CMAKE_SOURCE_DIR}/tools/build_pack.py CACHE INTERNAL "the pack builder")
function(qv_pack_program target)
  cmake_parse_arguments(A "" "OUTPUT;BASE" "DIRS;FILES;TEXTS;DEPENDS" ${ARGN})
  set(args ${A_OUTPUT})
  set(deps ${QV_PACK_TOOL} ${A_DEPENDS})
  if(A_BASE)
    list(APPEND args --base $<TARGET_FILE:${A_BASE}>)
    list(APPEND deps ${A_BASE})
  endif()
  foreach(d ${A_DIRS})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${d}/*)
    list(APPEND deps ${files})
    list(APPEND args --dir ${d})
  endforeach()
  foreach(f ${A_FILES})
    string(REGEX REPLACE "^[^=]*=" "" path "${f}")
    list(APPEND deps ${path})
    list(APPEND args --file ${f})
  endforeach()
  foreach(t ${A_TEXTS})
    list(APPEND args --text ${t})
  endforeach()
  add_custom_command(OUTPUT ${A_OUTPUT}
    COMMAND ${QV_PYTHON} ${QV_PACK_TOOL} ${args}
    DEPENDS ${deps}
    COMMENT "Packing ${A_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${A_OUTPUT})
endfunction()
