#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

namespace mirabo {

using Ed25519PublicKey = std::array<unsigned char, 32>;

namespace ReleaseSignature {

constexpr std::size_t signatureSize = 64;

// The key that signs Mirabo's releases. It is built in and is no
// setting: whoever could change a setting could then install anything.
Ed25519PublicKey releasePublicKey();

// Whether `signature` is a valid Ed25519 signature of `message` under
// `publicKey`. Fails closed: any error of the library counts as a
// refusal.
bool verify(const Ed25519PublicKey& publicKey, std::span<const unsigned char> message,
    std::span<const unsigned char> signature);

// The same over a file's bytes, mapped rather than copied. False when the
// file cannot be read.
bool verifyFile(const Ed25519PublicKey& publicKey, const std::string& path, std::span<const unsigned char> signature);

} // namespace ReleaseSignature

} // namespace mirabo
