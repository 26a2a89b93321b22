/*
 * Hashes the bytes with 64-bit FNV-1a and writes their length, a blank, and 16 hex digits.
 */
#include "shared/content_digest.h"

#include <cstdint>
#include <cstdio>

namespace amorada {

std::string contentDigest(std::string_view bytes) {
  // This is the FNV-1a offset basis; each byte is XORed in before the multiply by the FNV prime.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::to_string(bytes.size()) + " " + hex;
}

}  // namespace amorada
