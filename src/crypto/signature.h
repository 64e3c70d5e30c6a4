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

// What a release signature covers: not the bare file but a short statement of what the file
// is for, so that a signed file cannot be installed under another name or as another version:
//
//     Vidharbor release file
//     name: <target name, exactly as the file list or the setting writes it>
//     version: <version>
//     sha256: <lower-case hex SHA-256 of the bytes>
//
// each line ended by "\n". Empty when the name or the version holds a line break (no such
// statement is ever signed, and it could be read as another one).
std::string releaseStatement(const std::string& name, const std::string& version,
                             const std::string& bytes);

// The version a statement names for these bytes: the file version of a program or library
// (PE or ELF version), the listed version for anything else.
std::string statementVersion(const std::string& bytes, const std::string& listedVersion);

// The check handed to base::installVerified: the statement is rebuilt from the name the bytes
// are about to be installed under, their version and the bytes themselves, and must carry the
// publisher's signature.
std::function<bool(const std::string& bytes)> statementCheck(std::string signatureBase64,
                                                             std::string publicKeyBase64,
                                                             std::string name,
                                                             std::string listedVersion);

// The same check for a file on disk, which is read in pieces and never held whole (a download
// may be large): the file's SHA-256 (lower-case hex) when the statement for `name` at the
// file's version carries the publisher's signature, empty otherwise.
std::string verifiedReleaseFile(const std::string& path, const std::string& signatureBase64,
                                const std::string& publicKeyBase64, const std::string& name,
                                const std::string& listedVersion);

} // namespace crypto
