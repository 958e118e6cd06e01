// Inside the TLS module: what its two files share.
#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <string>

namespace parvane::tls {

// A certificate file with its chain is a few KiB; anything this large is no certificate.
inline constexpr std::size_t kMaxCertificateFileBytes = 1 << 20;

// The SHA-256 fingerprint of a certificate, "AB:CD:..."; "" for none.
std::string FingerprintOf(X509* certificate);

}  // namespace parvane::tls
