/*
 * Parses semantic version text with a position-tracking Reader, writes versions back as text and
 * orders them. Version::parse reads the three core numbers through Reader::number, then the
 * pre-release part after '-' and the build metadata after '+' through Reader::identifiers. That
 * function uses make_identifier to store each identifier as a number or as text. Every error
 * message names what was being read and the byte position. Ordering compares the core numbers,
 * then pre-release presence and identifiers, and finally the build metadata.
 */
#include "base/semver.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/try.hpp"

namespace tarnwick::base {
namespace {

// These are plain ASCII comparisons, so the result does not depend on the locale the way
// std::isalnum's does.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// Printable ASCII is shown quoted and anything else as a hex byte, so a tab appears as "byte 0x09"
// rather than as invisible whitespace.
std::string describe(char c) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) return fmt::format("'{}'", c);
    return fmt::format("byte 0x{:02X}", byte);
}

// Reads one character at a time and says where an error is.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool done() const { return pos_ == text_.size(); }
    // Only valid while done() is false; every call in this file checks done() first.
    char peek() const { return text_[pos_]; }
    std::size_t pos() const { return pos_; }
    void advance() { ++pos_; }

    std::string unexpected(std::string_view what) const {
        if (done()) return fmt::format("unexpected end of input while parsing {}", what);
        return fmt::format("unexpected character {} while parsing {} at position {}", describe(peek()), what, pos_);
    }

    // A numeric core component: digits without a leading zero, at most 2^64 - 1.
    [[nodiscard]] std::expected<std::uint64_t, std::string> number(std::string_view what) {
        if (done() || !is_digit(peek())) return std::unexpected(unexpected(what));
        std::size_t start = pos_;
        std::uint64_t value = 0;
        bool overflow = false;
        while (!done() && is_digit(peek())) {
            auto digit = static_cast<std::uint64_t>(peek() - '0');
            // The check is true exactly when value * 10 + digit would pass 2^64 - 1. For example,
            // "18446744073709551616" trips it on the final 6, while "...615" does not. Digits are
            // still consumed after an overflow, so the whole run is skipped and a leading zero is
            // reported ahead of the overflow.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
            value = value * 10 + digit;
            advance();
        }
        // "0" alone is accepted and "01" is refused; the error points at the start of the run.
        if (pos_ - start > 1 && text_[start] == '0')
            return std::unexpected(fmt::format("invalid leading zero in {} at position {}", what, start));
        if (overflow)
            return std::unexpected(fmt::format("value of {} at position {} does not fit in 64 bits", what, start));
        return value;
    }

    // Dot-separated identifiers up to the end or the character `stop` (none when empty). Numeric
    // identifiers of a pre-release must not have leading zeros; in build metadata such an identifier
    // is kept as text.
    [[nodiscard]] std::expected<std::vector<Version::Identifier>, std::string> identifiers(std::string_view what,
                                                                                           bool pre,
                                                                                           std::string_view stop) {
        std::vector<Version::Identifier> out;
        while (true) {
            std::size_t start = pos_;
            while (!done() && is_identifier_char(peek())) advance();
            std::string_view part = text_.substr(start, pos_ - start);
            // An empty part just before the end, a dot or the stop character is an empty
            // identifier, as in "1.0.0-", "1.0.0-a..b" or "1.0.0-+b". Any other character here is
            // reported as unexpected.
            if (part.empty()) {
                if (done() || peek() == '.' || at(stop))
                    return std::unexpected(fmt::format("empty identifier in {} at position {}", what, start));
                return std::unexpected(unexpected(what));
            }
            out.push_back(TARNWICK_TRY(make_identifier(part, what, pre, start)));
            // The stop character is not consumed, so parse sees the '+' and goes on to build
            // metadata; with an empty stop, only the end of input ends the list.
            if (done() || at(stop)) return out;
            if (peek() != '.') return std::unexpected(unexpected(what));
            advance();
        }
    }

private:
    bool at(std::string_view stop) const { return !stop.empty() && peek() == stop[0]; }

    [[nodiscard]] static std::expected<Version::Identifier, std::string> make_identifier(std::string_view part,
                                                                                         std::string_view what,
                                                                                         bool pre, std::size_t start) {
        for (char c : part)
            if (!is_digit(c)) return std::string(part);
        // In build metadata "007" stays as text, so to_string writes it back as "007" and not as
        // "7".
        if (part.size() > 1 && part[0] == '0') {
            if (pre) return std::unexpected(fmt::format("invalid leading zero in {} at position {}", what, start));
            return std::string(part);
        }
        std::uint64_t value = 0;
        for (char c : part) {
            auto digit = static_cast<std::uint64_t>(c - '0');
            // The same overflow test as in number(); build metadata keeps an oversized numeric
            // identifier as text.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                if (pre)
                    return std::unexpected(fmt::format(
                        "value of numeric identifier in {} at position {} does not fit in 64 bits", what, start));
                return std::string(part);
            }
            value = value * 10 + digit;
        }
        return value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Numeric identifiers sort before text ones; numbers compare by value, texts byte by byte.
std::strong_ordering compare_identifier(const Version::Identifier& a, const Version::Identifier& b) {
    // The variant puts the number at index 0 and the text at index 1, so comparing indices sorts
    // numbers first.
    if (a.index() != b.index()) return a.index() <=> b.index();
    if (const auto* number = std::get_if<std::uint64_t>(&a)) return *number <=> std::get<std::uint64_t>(b);
    return std::get<std::string>(a).compare(std::get<std::string>(b)) <=> 0;
}

// The first differing identifier decides. When one list is a prefix of the other, the shorter
// sorts first, so "alpha" < "alpha.1", and an empty build list sorts before any other.
std::strong_ordering compare_list(const std::vector<Version::Identifier>& a,
                                  const std::vector<Version::Identifier>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
    return a.size() <=> b.size();
}

void append_identifiers(std::string& out, char lead, const std::vector<Version::Identifier>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        out += i == 0 ? lead : '.';
        if (const auto* number = std::get_if<std::uint64_t>(&list[i]))
            out += std::to_string(*number);
        else
            out += std::get<std::string>(list[i]);
    }
}

}  // namespace

std::expected<Version, std::string> Version::parse(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("empty string, expected a semantic version"));
    Reader reader(text);
    Version version;
    const std::pair<std::uint64_t*, std::string_view> cores[] = {
        {&version.major, "major version number"},
        {&version.minor, "minor version number"},
        {&version.patch, "patch version number"},
    };
    // The table lets one loop read all three numbers, and only the first two must be followed by a
    // dot. "1.2" fails at the minor version number separator with "unexpected end of input".
    for (std::size_t i = 0; i < 3; ++i) {
        *cores[i].first = TARNWICK_TRY(reader.number(cores[i].second));
        if (i < 2) {
            if (reader.done() || reader.peek() != '.')
                return std::unexpected(reader.unexpected(fmt::format("{} separator", cores[i].second)));
            reader.advance();
        }
    }
    if (!reader.done() && reader.peek() == '-') {
        reader.advance();
        version.pre = TARNWICK_TRY(reader.identifiers("pre-release identifier", true, "+"));
    }
    if (!reader.done() && reader.peek() == '+') {
        reader.advance();
        version.build = TARNWICK_TRY(reader.identifiers("build metadata", false, ""));
    }
    if (!reader.done())
        return std::unexpected(fmt::format("unexpected character {} after patch version number at position {}",
                                           describe(reader.peek()), reader.pos()));
    return version;
}

// Core and pre-release numbers cannot have leading zeros, and build identifiers with them stay
// text, so this reproduces any text parse accepts.
std::string Version::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    append_identifiers(out, '-', pre);
    append_identifiers(out, '+', build);
    return out;
}

// For example, 1.0.0-rc.1 < 1.0.0 < 1.0.0+b, and because operator== uses this ordering, 1.0.0 and
// 1.0.0+b are unequal.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto order = a.major <=> b.major; order != 0) return order;
    if (auto order = a.minor <=> b.minor; order != 0) return order;
    if (auto order = a.patch <=> b.patch; order != 0) return order;
    // A pre-release sorts before its release; otherwise pre-release identifiers compare in turn.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto order = compare_list(a.pre, b.pre); order != 0) return order;
    // Build metadata only breaks ties: no metadata sorts first.
    return compare_list(a.build, b.build);
}

}  // namespace tarnwick::base
