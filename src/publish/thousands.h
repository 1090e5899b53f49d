#pragma once
// Numbers for the vendor's eyes: 104,857,600.
#include <cstdint>
#include <string>

namespace publish {

inline std::string Thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), 1, ',');
  return digits;
}

}  // namespace publish
