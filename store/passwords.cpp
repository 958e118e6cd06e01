// Stored passwords: salted PBKDF2-HMAC-SHA256 in a text form other tools can check.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "store/share_store.h"
#include "store/store_internal.h"

namespace parvane {
namespace {

// Turns clear passwords into salted hash text and checks them against it, and keeps the outcomes
// of earlier checks in memory. HashPassword and VerifyPassword both derive the key through
// DeriveKey, and whatever reads a stored text goes through ParseHash, which settles the sizes
// before a key is compared. VerifiedPasswords works in two steps: EntryFor builds a lookup string,
// which Remembered looks up and Remember files with its outcome. Its map is shared under a mutex,
// while its key is filled once in the constructor.
constexpr std::string_view kHashPrefix = "pbkdf2-sha256$";
// Current guidance for PBKDF2-HMAC-SHA256 starts here; one friend's first request pays it once.
constexpr int kHashIterations = 100000;
// Fresh random salt per stored password.
constexpr std::size_t kSaltBytes = 16;
// The derived key is one SHA-256 output.
constexpr std::size_t kKeyBytes = 32;
// Hashes written by other tools may use other salt lengths; outside these bounds the text is no hash.
constexpr std::size_t kMinSaltBytes = 8;
constexpr std::size_t kMaxSaltBytes = 64;
// A stored count above this would make each check take minutes: not a hash of ours or a sane tool's.
constexpr long kMaxHashIterations = 10000000;

std::string Base64Encode(const unsigned char* data, std::size_t size) {
  // Four characters for every started group of three bytes: a 16-byte salt gives 24, a 32-byte key
  // 44. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data,
                                      static_cast<int>(size));
  out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return out;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Standard base64 with padding; false for anything else.
bool Base64Decode(std::string_view text, std::vector<unsigned char>& out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      if (i + 2 < text.size()) return false;  // '=' only in the last two places
      ++padding;
    } else if (padding != 0 || !IsBase64Char(c)) {
      // Data after padding is refused, as in "ab=c". The check comes before decoding because
      // EVP_DecodeBlock itself tolerates surrounding white space.
      return false;
    }
  }
  out.assign(text.size() / 4 * 3, 0);
  const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0 || static_cast<std::size_t>(written) < padding) return false;
  // EVP_DecodeBlock counts padding as zero bytes: 24 characters ending in "==" give 18, and taking
  // off 2 leaves the 16 real ones.
  out.resize(static_cast<std::size_t>(written) - padding);
  return true;
}

struct ParsedHash {
  long iterations = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> key;
};

// On false, parsed may be partly filled, so callers use it only after true.
bool ParseHash(std::string_view text, ParsedHash& parsed) {
  if (!text.starts_with(kHashPrefix)) return false;
  text.remove_prefix(kHashPrefix.size());
  const std::size_t a = text.find('$');
  if (a == std::string_view::npos) return false;
  const std::size_t b = text.find('$', a + 1);
  if (b == std::string_view::npos || text.find('$', b + 1) != std::string_view::npos) return false;
  const std::string_view count = text.substr(0, a);
  // Nine digits at most fit a 32-bit long, so the conversion below cannot overflow. Refusing a
  // leading zero also rules out a count of 0.
  if (count.empty() || count.size() > 9 || count.front() == '0') return false;
  for (char c : count) {
    if (c < '0' || c > '9') return false;
  }
  std::from_chars(count.data(), count.data() + count.size(), parsed.iterations);
  if (parsed.iterations < 1 || parsed.iterations > kMaxHashIterations) return false;
  if (!Base64Decode(text.substr(a + 1, b - a - 1), parsed.salt)) return false;
  if (parsed.salt.size() < kMinSaltBytes || parsed.salt.size() > kMaxSaltBytes) return false;
  if (!Base64Decode(text.substr(b + 1), parsed.key)) return false;
  return parsed.key.size() == kKeyBytes;
}

bool DeriveKey(const std::string& clearPassword, const std::vector<unsigned char>& salt, long iterations,
               std::array<unsigned char, kKeyBytes>& key) {
  // Hashing and checking share this folding; changing it would stop stored hashes of affected
  // passwords from matching.
  const std::string folded = LowerAscii(clearPassword);
  return PKCS5_PBKDF2_HMAC(folded.data(), static_cast<int>(folded.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(key.size()), key.data()) == 1;
}

}  // namespace

// An empty result means that the salt or the key could not be made.
std::string HashPassword(const std::string& clearPassword) {
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
  std::array<unsigned char, kKeyBytes> key{};
  if (!DeriveKey(clearPassword, salt, kHashIterations, key)) return {};
  std::string text(kHashPrefix);
  text += std::to_string(kHashIterations);
  text += '$';
  text += Base64Encode(salt.data(), salt.size());
  text += '$';
  text += Base64Encode(key.data(), key.size());
  // A plain memset could be optimised away here, since the key is not read again.
  OPENSSL_cleanse(key.data(), key.size());
  return text;
}

bool VerifyPassword(const std::string& clearPassword, const std::string& storedHash) {
  ParsedHash parsed;
  if (!ParseHash(storedHash, parsed)) return false;
  std::array<unsigned char, kKeyBytes> key{};
  // The count comes from the stored text, so hashes made with another count still verify after
  // kHashIterations changes.
  if (!DeriveKey(clearPassword, parsed.salt, parsed.iterations, key)) return false;
  // ParseHash accepted only a key of kKeyBytes, so both buffers hold the full length compared.
  const bool same = CRYPTO_memcmp(key.data(), parsed.key.data(), key.size()) == 0;
  OPENSSL_cleanse(key.data(), key.size());
  return same;
}

bool IsPasswordHash(const std::string& text) {
  ParsedHash parsed;
  return ParseHash(text, parsed);
}

namespace store {

bool SecretsEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // An empty view may carry a null pointer, so two empty values are equal without a call.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

VerifiedPasswords::VerifiedPasswords() {
  // Without a random key EntryFor returns "", which the other two methods ignore, so nothing is
  // remembered.
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) keyReady_ = false;
}

VerifiedPasswords::~VerifiedPasswords() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::string VerifiedPasswords::EntryFor(std::int32_t accountno, const std::string& storedHash,
                                        const std::string& clearPassword) const {
  if (!keyReady_) return {};
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
           reinterpret_cast<const unsigned char*>(clearPassword.data()), clearPassword.size(),
           digest.data(), &length) == nullptr) {
    return {};
  }
  std::string entry = std::to_string(accountno);
  entry += '$';
  // With the stored hash in the entry, a changed password no longer finds outcomes remembered for
  // the old one.
  entry += storedHash;
  entry += '$';
  // The digest is raw bytes and may contain zeros, so it is appended by length.
  entry.append(reinterpret_cast<const char*>(digest.data()), length);
  return entry;
}

std::optional<bool> VerifiedPasswords::Remembered(const std::string& entry) {
  if (entry.empty()) return std::nullopt;
  std::lock_guard<std::mutex> hold(mutex_);
  const auto known = entries_.find(entry);
  // No value means not checked yet; a remembered false is a known mismatch.
  if (known == entries_.end()) return std::nullopt;
  return known->second;
}

void VerifiedPasswords::Remember(const std::string& entry, bool matches) {
  if (entry.empty()) return;
  std::lock_guard<std::mutex> hold(mutex_);
  // A full map is emptied as a whole; a lost entry only has to be remembered again.
  if (entries_.size() >= kMaxVerifiedEntries) entries_.clear();
  entries_.emplace(entry, matches);
}

}  // namespace store
}  // namespace parvane
