#pragma once

#include <functional>
#include <string>

namespace crypto {

// Ed25519 publisher signatures. The signature travels as base64 text of its 64 raw bytes,
// the public key as base64 of its 32 raw bytes; blanks and line breaks around or inside the
// base64 text are ignored.

// True only when the key and the signature are well-formed and the signature verifies over
// exactly these bytes.
bool verifySignature(const std::string& bytes, const std::string& signatureBase64,
                     const std::string& publicKeyBase64);

// The same over the exact bytes of a file; false when the file cannot be read.
bool verifyFileSignature(const std::string& path, const std::string& signatureBase64,
                         const std::string& publicKeyBase64);

// Standard base64 (with padding) into raw bytes; false on malformed text.
bool decodeBase64(const std::string& text, std::string& out);

// The check that a download's exact bytes carry the publisher's signature: what both programs
// hand to base::installVerified.
std::function<bool(const std::string& bytes)> signatureCheck(std::string signatureBase64,
                                                             std::string publicKeyBase64);

} // namespace crypto
