// The updater's own check of a published signature, for the tests of
// update-publish:
//   qx_check_signature PUBLIC_POINT_HEX VERSION ARCHIVE SIGNATURE
// PUBLIC_POINT_HEX is X and Y of the key, 128 hex digits. Exit code 0 when
// the signature passes, 1 with the reason when not, 2 for wrong arguments.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "server/archive_signature.h"

int main(int argc, char** argv) {
  const std::string hex = argc == 5 ? argv[1] : "";
  if (hex.size() != 128) {
    std::cerr << "usage: qx_check_signature PUBLIC_POINT_HEX VERSION ARCHIVE SIGNATURE\n";
    return 2;
  }
  signature::PublicKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  std::ifstream in(argv[4], std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    VerifyArchiveSignature(der, Utf8ToString(argv[2]), Utf8ToString(argv[3]), key);
  } catch (const ESignatureError& e) {
    std::cout << e.what() << "\n";
    return 1;
  }
  std::cout << "passes\n";
  return 0;
}
