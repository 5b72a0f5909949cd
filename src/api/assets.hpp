#pragma once
// The page assets compiled into the executable (generated from web/ at build time).

#include <string_view>
#include <vector>

namespace corvelanter {

struct EmbeddedFile {
  std::string_view path;   // relative to the project root, e.g. "web/app.js"
  std::string_view bytes;  // the file exactly as it was when built
};

// Every compiled-in file; the table is built once and never changes.
const std::vector<EmbeddedFile>& embeddedFiles();

}  // namespace corvelanter
