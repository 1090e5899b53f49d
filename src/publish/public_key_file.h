#pragma once
// The vendor's public key as verify takes it, and the fingerprint by which the
// vendor tells keys apart (configure prints the same for UPDATE_SIGNING_KEY).
#include <filesystem>
#include <string>

#include "framework/text.h"
#include "signature/verifier.h"

namespace publish {

// Reads an ECDSA P-256 public key in PEM ("PUBLIC KEY", as `openssl ec
// -pubout` writes it). Throws SigningKeyError, naming the file, for anything else.
signature::PublicKey ReadPublicKeyFile(const std::filesystem::path& keyFile);

// SHA-256 of the key's SubjectPublicKeyInfo in DER, in lower-case hex: what
// `openssl pkey -pubin -in PUBLIC.pem -outform DER | sha256sum` prints.
std::string KeyFingerprint(const signature::PublicKey& key);

// The DER SubjectPublicKeyInfo of a P-256 point: a fixed prefix, 04, X, Y.
std::string SubjectPublicKeyInfo(const signature::PublicKey& key);

// The updater's own check of `der` over the version text, one zero byte and
// the archive. Throws std::runtime_error with the updater's reason.
void CheckAsUpdaterDoes(const std::string& der, const String& versionText, const std::filesystem::path& archive,
                        const signature::PublicKey& key);

}  // namespace publish
