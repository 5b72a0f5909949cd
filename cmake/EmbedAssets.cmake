# Compiles the page assets into the executable. At build time a generated source file
# holds each asset's bytes as an array, so the program reads no files when it runs.
#   embed_assets(OUT NAMESPACE ns ROOT dir FILES web/a.js ... [EXTERNAL web/name.js /abs/path ...])
# FILES are paths below ROOT and keep them as their names; EXTERNAL pairs a name with
# a file outside the source tree (a library a distribution package installs).
set(_embed_script ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)

function(embed_assets out_var)
  cmake_parse_arguments(ARG "" "NAMESPACE;ROOT" "FILES;EXTERNAL" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/web_assets.cpp)
  set(inputs)
  foreach(f ${ARG_FILES})
    list(APPEND inputs ${ARG_ROOT}/${f})
  endforeach()
  set(names ${ARG_FILES})
  while(ARG_EXTERNAL)
    list(POP_FRONT ARG_EXTERNAL name path)
    if(NOT path)
      message(FATAL_ERROR "embed_assets: EXTERNAL ${name} names no file")
    endif()
    list(APPEND names "${name}=${path}")
    list(APPEND inputs ${path})
  endwhile()
  string(REPLACE ";" "|" files_arg "${names}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND}
      -DROOT=${ARG_ROOT} "-DFILES=${files_arg}" -DNAMESPACE=${ARG_NAMESPACE} -DOUTPUT=${output}
      -P ${_embed_script}
    DEPENDS ${inputs} ${_embed_script}
    COMMENT "Embedding page assets"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
