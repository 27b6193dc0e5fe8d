# cmake -DOUTPUT=file.cpp -DPAGE_DIR=dir -P embed_page.cmake: the page's files as byte arrays
# (file, accessor, content type; every one is UTF-8 text).
set(assets index.html page_html text/html page.js page_js text/javascript page.css page_css
           text/css)
set(text "// Generated from serve/page/ by serve/embed_page.cmake.\n#include \"serve/page_assets.h\"\n\n")
string(APPEND text "namespace huesift_serve {\nnamespace {\n")
set(accessors "")
list(LENGTH assets count)
set(i 0)
while(i LESS count)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET assets ${i} file)
  list(GET assets ${j} name)
  list(GET assets ${k} type)
  file(READ ${PAGE_DIR}/${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "const unsigned char ${name}_bytes[] = {${bytes}};\n")
  string(APPEND accessors "const PageAsset& ${name}() {\n"
         "    static const PageAsset asset = {${name}_bytes, ${size}, \"${type}; charset=utf-8\"};\n"
         "    return asset;\n}\n")
  math(EXPR i "${i} + 3")
endwhile()
string(APPEND text "}  // namespace\n\n${accessors}\n}  // namespace huesift_serve\n")
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
