// The page and its assets, built into the program (see embed.cmake): the page works with no
// access to any other host.
#pragma once

#include <string_view>

namespace brikal::server::web {

struct Asset {
  std::string_view path;  // "/", "/xterm.js", ...
  std::string_view type;  // its Content-Type
  std::string_view body;
};

// The asset served at path, or null: nothing else is served.
const Asset* FindAsset(std::string_view path);

}  // namespace brikal::server::web
