/*
 * Checks and repairs UTF-8 one sequence at a time. Both public functions walk the input with
 * sequence_at: is_valid_utf8 stops at the first ill-formed sequence, and utf8_lossy copies each
 * well-formed sequence as it is. For each maximal ill-formed prefix, utf8_lossy writes one U+FFFD
 * and then skips exactly that prefix's length.
 */
#include "base/utf8.hpp"

#include <cstddef>

namespace tarnwick::base {
namespace {

// Length of the well-formed sequence starting at i, or the length of its maximal ill-formed prefix
// negated (at least 1) when it is not well-formed.
long sequence_at(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t len;
    // Narrowing the second byte's range is what rejects overlong forms (E0, F0), surrogates (ED)
    // and values above U+10FFFF (F4); later bytes only need the plain continuation range.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // Stray continuation bytes 80..BF, the overlong leads C0 and C1, and F5..FF are each one
        // ill-formed byte.
        return -1;
    }
    for (std::size_t k = 1; k < len; ++k) {
        // A sequence cut off by the end counts its k present bytes as the ill-formed prefix:
        // "\xE2\x82" at the end gives -2.
        if (i + k >= s.size()) return -static_cast<long>(k);
        const unsigned char t = b(i + k);
        const bool ok = k == 1 ? (t >= lo && t <= hi) : (t >= 0x80 && t <= 0xBF);
        // The offending byte is not part of the prefix, so it is scanned again as the start of the
        // next sequence: "\xE2A" gives -1, and then 'A' is kept.
        if (!ok) return -static_cast<long>(k);
    }
    return static_cast<long>(len);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        long n = sequence_at(bytes, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        long n = sequence_at(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            // One replacement per prefix: "a\xE2\x82" becomes "a" followed by a single U+FFFD.
            out += "\xEF\xBF\xBD";
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

}  // namespace tarnwick::base
