# Carries text files into the program as string constants, regenerated when a file changes.
function(embed_text out)
  set(sources)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name file)
    set(src ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    set(gen ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp)
    add_custom_command(OUTPUT ${gen}
      COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DIN=${src} -DOUT=${gen} -P ${PROJECT_SOURCE_DIR}/cmake/embed-one.cmake
      DEPENDS ${src} ${PROJECT_SOURCE_DIR}/cmake/embed-one.cmake
      VERBATIM)
    list(APPEND sources ${gen})
  endwhile()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
