# Writes one text file as a byte array, so any content (quotes, backslashes, UTF-8) survives as is.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <string_view>\nnamespace embedded {\nstatic const char ${NAME}Data[] = {${bytes} 0};\nextern const std::string_view ${NAME}{${NAME}Data, ${size}};\n}\n")
