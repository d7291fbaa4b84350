#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kstest {

// A self-signed certificate made at test time (EC P-256), valid for one day from an hour ago,
// naming the host 127.0.0.1 (IP address) and "localhost".
struct TestCertificate {
    std::vector<uint8_t> der; // the certificate, DER
    std::string certificatePem;
    std::string privateKeyPem;
};

TestCertificate makeSelfSignedCertificate(const std::string& commonName = "127.0.0.1");

} // namespace kstest
