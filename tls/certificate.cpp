// The self-signed certificate of the service and the fingerprints the owner reads out.
#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/base.h"
#include "tls/tls.h"
#include "tls/tls_internal.h"

namespace parvane::tls {
namespace {

// Serial numbers are random, as CAs make them: two certificates made here never share one.
constexpr int kSerialBytes = 16;
// The subject names of the certificate.
constexpr const char* kOrganisation = "Parvane";
// Key files are for the owner's eyes only.
constexpr unsigned kKeyFileMode = 0600;
// The certificate goes to every client in the handshake, so others may read its file.
constexpr unsigned kCertificateFileMode = 0644;

// The release function is a template argument, so the deleter holds no state and each handle below
// stays the size of a plain pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Adds one extension from its text form, as an OpenSSL configuration file would write it. False
// when the text cannot be parsed or the extension cannot be added.
bool AddExtension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate stands as both issuer and subject, as it signs itself. The "hash" key
  // identifier is computed from the subject's public key, so the key must be set before that
  // extension is added.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  // X509_add_ext stores a copy, so the handle still frees its own. The -1 appends at the end.
  return extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// "DNS:host,DNS:localhost,IP:a.b.c.d,..." for the names the service is reached by.
std::string AlternativeNames(const CertificateSubject& subject) {
  std::string names;
  // The comma goes before each name but the first, so the list never starts or ends with one.
  auto add = [&names](const std::string& kind, const std::string& value) {
    if (!names.empty()) names += ',';
    names += kind + ":" + value;
  };
  // Only names the configuration syntax cannot misread: letters, digits, '-' and '.'.
  auto plainName = [](const std::string& name) {
    // 253 characters is the longest a DNS name can be in text. The character check below matters
    // because a comma inside a name would begin a new entry in the list.
    if (name.empty() || name.size() > 253) return false;
    for (char c : name) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.';
      if (!ok) return false;
    }
    return true;
  };
  if (plainName(subject.hostName)) add("DNS", subject.hostName);
  // The host name may itself be "localhost" in any case, and is then already in the list.
  if (!EqualsNoCase(subject.hostName, "localhost")) add("DNS", "localhost");
  for (const std::string& name : subject.otherNames) {
    if (plainName(name) && !EqualsNoCase(name, subject.hostName)) add("DNS", name);
  }
  // Only the result of the parse is used; the address goes into the list as its text.
  in_addr parsed{};
  bool loopback = false;
  for (const std::string& address : subject.addresses) {
    // Text that is not a dotted IPv4 address is skipped, since one bad entry would make the whole
    // extension fail to parse.
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) continue;
    add("IP", address);
    loopback = loopback || address == "127.0.0.1";
  }
  // The owner's own browser on this computer.
  if (!loopback) add("IP", "127.0.0.1");
  return names;
}

// Runs one of the two writers below on a memory buffer and returns the PEM text. Both take the
// object as void* so that one function serves keys and certificates. An empty result means
// failure.
std::string PemOf(int (*write)(BIO*, void*), void* object) {
  Bio memory(BIO_new(BIO_s_mem()));
  if (memory == nullptr || write(memory.get(), object) != 1) return {};
  char* data = nullptr;
  // The pointer leads into the buffer's own memory, so the text is copied out before the buffer is
  // freed on return.
  const long size = BIO_get_mem_data(memory.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

int WriteKey(BIO* out, void* key) {
  // No cipher and no pass phrase: the key is written unencrypted, and the mode of its file is what
  // keeps it private.
  return PEM_write_bio_PrivateKey(out, static_cast<EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr, nullptr);
}
int WriteCertificate(BIO* out, void* certificate) { return PEM_write_bio_X509(out, static_cast<X509*>(certificate)); }

}  // namespace

bool MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath,
                               const CertificateSubject& subject, std::string& error) {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Certificate certificate(X509_new());
  if (key == nullptr || certificate == nullptr) {
    error = "cannot make a key for the certificate";
    return false;
  }
  unsigned char serial[kSerialBytes];
  if (RAND_bytes(serial, sizeof serial) != 1) {
    error = "no random bytes for the certificate";
    return false;
  }
  // With the top bit clear, the number also fits its 16 bytes in DER, where a leading 0xff would
  // need a zero byte before it.
  serial[0] &= 0x7f;  // a positive number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  // The number is written into the serial field the certificate already owns, so only the BIGNUM
  // is freed here.
  const bool numbered = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);

  // A common name may hold at most 64 characters. A longer host name is cut only here and goes
  // whole into the alternative names, where clients look.
  const std::string commonName = subject.hostName.empty() ? std::string("localhost") : subject.hostName.substr(0, 64);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  // Version 2 means X.509 v3, as versions count from zero, and extensions need v3. The chain stops
  // at the first failure. The issuer is set after both name entries because it is copied from the
  // finished subject name.
  bool good = numbered && X509_set_version(certificate.get(), 2) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) != nullptr &&
              X509_time_adj_ex(X509_getm_notAfter(certificate.get()), kCertificateDays, 0, nullptr) != nullptr &&
              X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(kOrganisation), -1, -1, 0) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1 &&
              X509_set_issuer_name(certificate.get(), name) == 1 &&
              X509_set_pubkey(certificate.get(), key.get()) == 1;
  // A server's certificate, not an authority: browsers refuse an authority's as a site's.
  good = good && AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature") &&
         AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth") &&
         AddExtension(certificate.get(), NID_subject_key_identifier, "hash") &&
         AddExtension(certificate.get(), NID_subject_alt_name, AlternativeNames(subject)) &&
         X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
  // The signature was made last because it covers all the fields and extensions. Any change to the
  // certificate after this point would make it invalid.
  if (!good) {
    error = "cannot make the certificate";
    return false;
  }
  // Both texts are made before either file is touched, so a failure to encode leaves the files on
  // disk as they were.
  const std::string keyText = PemOf(WriteKey, key.get());
  const std::string certificateText = PemOf(WriteCertificate, certificate.get());
  if (keyText.empty() || certificateText.empty()) {
    error = "cannot write the certificate";
    return false;
  }
  // The key first: a certificate on disk always has its key beside it.
  if (!ReplaceFileAtomically(keyPath, keyText, kKeyFileMode)) {
    error = "cannot write " + keyPath;
    return false;
  }
  if (!ReplaceFileAtomically(certificatePath, certificateText, kCertificateFileMode)) {
    error = "cannot write " + certificatePath;
    return false;
  }
  return true;
}

std::string FingerprintOf(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The digest is taken over the certificate's DER form, so the same certificate gives the same
  // fingerprint however its PEM file is laid out.
  if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
  std::string text;
  // Room for a colon, two hex digits and the closing zero.
  char pair[4];
  for (unsigned int i = 0; i < length; ++i) {
    // The first byte has no colon: 0x0a then 0xff gives "0A:FF". The 32 bytes of SHA-256 make 95
    // characters.
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
    text += pair;
  }
  return text;
}

std::string FingerprintOfFile(const std::string& certificatePath) {
  std::string text;
  if (ReadWholeFile(certificatePath, text, kMaxCertificateFileBytes) != ReadResult::Done) return {};
  // The BIO reads straight from the text without copying it, so the text must outlive it. Being
  // declared first, it is destroyed last.
  Bio memory(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  // Parsing stops after the first certificate. Any failure leaves a null pointer, which
  // FingerprintOf turns into an empty string.
  Certificate certificate(memory ? PEM_read_bio_X509(memory.get(), nullptr, nullptr, nullptr) : nullptr);
  return FingerprintOf(certificate.get());
}

}  // namespace parvane::tls
