# Writes OUT, a C++ source holding the recipe file IN as the text SYM, so the
# program carries its built-in recipe.
file(READ ${IN} body)
set(text "// Generated from src/port/recipes at build time; edit the recipe there.\n")
string(APPEND text "extern const char ${SYM}[];\nconst char ${SYM}[] = R\"zoltrecipe(${body})zoltrecipe\";\n")
file(WRITE ${OUT}.tmp "${text}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
