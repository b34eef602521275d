/*
 * Builds temporary file names from a random token and an index; an index keeps its name until the
 * token is renewed.
 */
#include <cstdint>
#include <cstdio>
#include <random>

#include "CopyTemporary.h"

namespace kvd::extract::detail {

TemporaryNames::TemporaryNames() {
    renew();
}

void TemporaryNames::renew() {
    std::random_device random;
    const unsigned long long token = (uint64_t(random()) << 32) ^ random();
    char text[kTokenChars + 1];
    // Zero-padded to 16 hex digits, so 0x2a becomes fourteen zeros and "2a".
    std::snprintf(text, sizeof text, "%016llx", token);
    m_token = text;
}

std::string TemporaryNames::nameFor(size_t index) const {
    return std::string(kPrefix) + m_token + "-" + std::to_string(index) + std::string(kSuffix);
}

}  // namespace kvd::extract::detail
