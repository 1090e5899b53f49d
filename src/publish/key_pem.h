#pragma once
// PEM key files read with Windows' CryptoAPI, and SHA-256 with CNG.
#include <optional>
#include <string>

namespace publish {

// The DER bytes of the first PEM block "-----BEGIN <label>-----" in `text`;
// nullopt when there is none or its base64 does not decode.
std::optional<std::string> PemBlock(const std::string& text, const std::string& label);

// Whether `text` has a PEM block with that label.
bool HasPemBlock(const std::string& text, const std::string& label);

// The SHA-256 of `bytes`, in lower-case hex.
std::string Sha256Hex(const std::string& bytes);

}  // namespace publish
