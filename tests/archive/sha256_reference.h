#pragma once
// SHA-256 by the platform's own library, to hold ours against: OpenSSL's
// libcrypto natively, CNG (BCrypt) on Windows.
#include <array>
#include <cstddef>
#include <cstdint>

std::array<uint8_t, 32> ReferenceSha256(const uint8_t* data, size_t size);
