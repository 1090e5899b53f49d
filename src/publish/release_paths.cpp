// Paths and the framework's text, converted through UTF-8 on every platform.
#include <string>

#include "publish/release_files.h"

namespace publish {

String PathToString(const std::filesystem::path& path) {
  const std::u8string bytes = path.u8string();
  return Utf8ToString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::filesystem::path StringToPath(const String& text) {
  const std::string bytes = StringToUtf8(text);
  return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
}

}  // namespace publish
