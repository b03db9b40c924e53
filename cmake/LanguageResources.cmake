# velcrest_language_tables(TARGET PROGRAM): a static library TARGET that holds the language tables of
# PROGRAM, compiled into whatever links it. resources/lang/PROGRAM/<code>.tsv (text, see
# tools/lltool) becomes build/lang/PROGRAM/ll_<code>.bin through lltool, and the files become the
# resources "ll_<code>" that ProgramLanguageResources() returns. Russian, the source language, has an
# empty table.
set(VELCREST_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedLanguageTables.cmake)

function(velcrest_language_tables target program)
  set(source_dir ${PROJECT_SOURCE_DIR}/resources/lang/${program})
  set(out ${CMAKE_BINARY_DIR}/lang/${program})
  file(MAKE_DIRECTORY ${out})
  set(bins)
  set(names)
  foreach(code ru en tr)
    set(table ${source_dir}/${code}.tsv)
    if(NOT EXISTS ${table})
      message(FATAL_ERROR "missing language table ${table}")
    endif()
    add_custom_command(OUTPUT ${out}/ll_${code}.bin
      COMMAND lltool ${table} ${out}/ll_${code}.bin
      DEPENDS lltool ${table}
      COMMENT "Language table ${program}/ll_${code}" VERBATIM)
    list(APPEND bins ${out}/ll_${code}.bin)
    list(APPEND names ll_${code})
  endforeach()
  string(REPLACE ";" "," names_arg "${names}")
  string(REPLACE ";" "," bins_arg "${bins}")
  add_custom_command(OUTPUT ${out}/LanguageTables.cpp
    COMMAND ${CMAKE_COMMAND} -DNAMES=${names_arg} -DFILES=${bins_arg} -DOUTPUT=${out}/LanguageTables.cpp
            -P ${VELCREST_EMBED_SCRIPT}
    DEPENDS ${bins} ${VELCREST_EMBED_SCRIPT}
    COMMENT "Embedding the language tables of ${program}" VERBATIM)
  add_library(${target} STATIC ${out}/LanguageTables.cpp)
  target_link_libraries(${target} PUBLIC velcrest_foundation)
endfunction()
