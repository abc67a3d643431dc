# Turns the files under ASSETS_DIR into a C++ source (OUT) that defines the embedded file set,
# its paths rooted at "assets/". Run at build time: cmake -DASSETS_DIR=.. -DOUT=.. -P this file.
# EXTRA_NAMES and EXTRA_FILES (comma-separated, same length) add files from outside the tree
# under the given names (the packaged three.js).
file(GLOB_RECURSE files RELATIVE "${ASSETS_DIR}" "${ASSETS_DIR}/*")
list(SORT files)
set(paths "")
foreach(f IN LISTS files)
  list(APPEND paths "${ASSETS_DIR}/${f}")
endforeach()
if(EXTRA_NAMES)
  string(REPLACE "," ";" extra_names "${EXTRA_NAMES}")
  string(REPLACE "," ";" extra_files "${EXTRA_FILES}")
  list(APPEND files ${extra_names})
  list(APPEND paths ${extra_files})
endif()
# The script bundle and the style sheet get content-hashed names ("assets/app-<hash>.js"), the
# hash taken over every file of the application's "assets/" folder (the bundle's modules
# included), and the page is rewritten to load them by those names.
set(app_text "")
foreach(f IN LISTS files)
  if(f MATCHES "^assets/")
    file(READ "${ASSETS_DIR}/${f}" part HEX)
    string(APPEND app_text "${f}:${part};")
  endif()
endforeach()
string(SHA256 app_hash "${app_text}")
string(SUBSTRING "${app_hash}" 0 8 app_hash)
set(i 0)
foreach(f IN LISTS files)
  if(f STREQUAL "assets/app.js" OR f STREQUAL "assets/app.css")
    string(REGEX REPLACE "^assets/app\\." "assets/app-${app_hash}." hashed "${f}")
    list(REMOVE_AT files ${i})
    list(INSERT files ${i} "${hashed}")
  elseif(f STREQUAL "index.html")
    file(READ "${ASSETS_DIR}/${f}" page)
    string(REPLACE "\"assets/app.js\"" "\"assets/app-${app_hash}.js\"" page "${page}")
    string(REPLACE "\"assets/app.css\"" "\"assets/app-${app_hash}.css\"" page "${page}")
    set(page_file "${OUT}.index.html")
    file(WRITE "${page_file}" "${page}")
    list(REMOVE_AT paths ${i})
    list(INSERT paths ${i} "${page_file}")
  endif()
  math(EXPR i "${i} + 1")
endforeach()

list(LENGTH files count)
set(arrays "")
set(entries "")
set(i 0)
while(i LESS count)
  list(GET files ${i} f)
  list(GET paths ${i} path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR size "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A trailing zero keeps empty files valid arrays; the size leaves it out.
  string(APPEND arrays "const unsigned char d${i}[] = {${bytes}0};\n")
  string(APPEND entries "      {\"assets/${f}\", std::string_view(reinterpret_cast<const char*>(d${i}), ${size})},\n")
  math(EXPR i "${i} + 1")
endwhile()
set(text "// Generated from assets/ at build time; do not edit.
#include \"web/server/fileset.hpp\"

namespace {
${arrays}}  // namespace

namespace tessivar::server {
const FileSet& EmbeddedAssets() {
  static const FileSet set(std::map<std::string, std::string_view, std::less<>>{
${entries}  });
  return set;
}
}  // namespace tessivar::server
")
# Rewrite only on change, so an unchanged asset tree does not rebuild the library.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
