# Writes OUT, a C++ source holding each shader of DIR as a text named after
# its file ("gx.frag" becomes gx_frag_glsl), so the renderers carry them.
file(GLOB shaders ${DIR}/*.vert ${DIR}/*.frag)
list(SORT shaders)
set(text "// Generated from src/port/shaders at build time; edit the shaders there.\n")
foreach(path ${shaders})
  get_filename_component(name ${path} NAME)
  string(REPLACE "." "_" sym ${name})
  file(READ ${path} body)
  string(APPEND text "extern const char ${sym}_glsl[];\nconst char ${sym}_glsl[] = R\"zoltglsl(${body})zoltglsl\";\n")
endforeach()
file(WRITE ${OUT}.tmp "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
