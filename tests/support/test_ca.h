#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A throw-away certificate authority and server certificates for HTTPS fixture servers on
// 127.0.0.1, generated with OpenSSL when a test runs. All files are PEM.
struct TestCertificates
{
    std::string caFile;         // the CA's certificate: trust this (VIDHARBOR_CA_FILE)
    std::string serverCertFile; // for 127.0.0.1 and localhost, signed by the CA
    std::string serverKeyFile;
    std::string selfSignedCertFile; // for 127.0.0.1 and localhost, signed by itself
    std::string selfSignedKeyFile;
};

// Writes the files into `folder` (which must exist). Throws std::runtime_error on failure.
TestCertificates makeTestCertificates(const std::filesystem::path& folder);

} // namespace testsupport
