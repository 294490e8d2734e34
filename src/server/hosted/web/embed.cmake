# Writes OUT, a C++ file holding each asset of the web page as an array of bytes, with the
# table FindAsset reads. Run by the build with -DDIR=assets folder -DOUT=file.
set(assets
  "/|index.html|text/html"
  "/brikal.js|brikal.js|text/javascript"
  "/brikal.css|brikal.css|text/css"
  "/xterm.js|xterm.js|text/javascript"
  "/xterm.css|xterm.css|text/css"
  "/addon-fit.js|addon-fit.js|text/javascript")
set(code "// Generated from src/server/hosted/web/assets by embed.cmake: do not edit.\n")
string(APPEND code "#include \"server/hosted/web/assets.h\"\n\nnamespace brikal::server::web {\nnamespace {\n")
set(table "")
set(i 0)
foreach(entry IN LISTS assets)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 file)
  list(GET parts 2 type)
  file(READ "${DIR}/${file}" hex HEX)
  file(SIZE "${DIR}/${file}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND code "const char kAsset${i}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${path}\", \"${type}; charset=utf-8\", {kAsset${i}, ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND code "const Asset kAssets[] = {\n${table}};\n}  // namespace\n\n")
string(APPEND code "const Asset* FindAsset(std::string_view path) {\n  for (const Asset& a : kAssets) {\n    if (a.path == path) return &a;\n  }\n  return nullptr;\n}\n\n}  // namespace brikal::server::web\n")
file(WRITE "${OUT}" "${code}")
