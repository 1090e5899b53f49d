#pragma once
// PEM key files read with Windows' CryptoAPI, and SHA-256 with CNG.
#include <filesystem>
#include <optional>
#include <string>

namespace publish {

// The text of a key file; `name` names the key in messages. Throws
// SigningKeyError when it is no file, cannot be read or is longer than a key
// file.
std::string ReadKeyFile(const std::filesystem::path& keyFile, const std::string& name);

// The DER bytes of the first PEM block "-----BEGIN <label>-----" in `text`;
// nullopt when there is none or its base64 does not decode.
std::optional<std::string> PemBlock(const std::string& text, const std::string& label);

// Whether `text` has a PEM block with that label.
bool HasPemBlock(const std::string& text, const std::string& label);

// The SHA-256 of `bytes`, in lower-case hex.
std::string Sha256Hex(const std::string& bytes);

}  // namespace publish
