/*
 * Compiles shell-style glob patterns into a token list and matches texts against that list.
 * Literals compare as bytes, while "?" and classes consume one UTF-8 code point. compile hands the
 * pattern to GlobCompiler, which merges adjacent literal text into one Literal token, collapses
 * runs of "*" into one Star, and turns "[...]" into code-point ranges. Any error comes back as a
 * message quoting the pattern. matches then walks the tokens over the text, backtracking only to
 * the latest star. Both sides decode with next_code_point, so a pattern and a text split into
 * characters the same way.
 */
#include "base/glob.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/try.hpp"

namespace tarnwick::base {

struct GlobPattern::Token {
    enum class Kind { Literal, AnyChar, Star, Class };
    Kind kind = Kind::Literal;
    std::string literal;                                // Literal: bytes to match as they are
    bool negated = false;                               // Class
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class: inclusive code-point ranges
};

namespace {

// Decodes the code point at `pos` and advances past it; a byte that starts no valid UTF-8 sequence
// stands for itself, so every text can be matched.
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    const std::size_t extra = lead >= 0xC2 && lead <= 0xDF   ? 1
                              : lead >= 0xE0 && lead <= 0xEF ? 2
                              : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                             : 0;
    // A sequence that would run past the end falls back to its lead byte; e.g. a lone 0xC3 at the
    // end of the text returns 0xC3 and advances one byte.
    if (extra == 0 || pos + extra >= text.size()) {
        ++pos;
        return lead;
    }
    // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // For C3 A9 that is 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = lead & (0x7Fu >> (extra + 1));
    for (std::size_t i = 1; i <= extra; ++i) {
        // A byte outside 10xxxxxx ends the attempt; only the lead is consumed, so the next call
        // restarts at that byte.
        if ((byte(pos + i) & 0xC0) != 0x80) {
            ++pos;
            return lead;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    pos += extra + 1;
    return cp;
}

}  // namespace

struct GlobCompiler {
    [[nodiscard]] static std::expected<GlobPattern, std::string> run(std::string_view pattern) {
        using Kind = GlobPattern::Token::Kind;
        GlobPattern out;
        out.source_ = std::string(pattern);
        auto& tokens = out.tokens_;
        auto push_literal = [&](std::string_view bytes) {
            // A new Literal starts only after a non-literal token, so "ab\*c" compiles to the
            // single Literal "ab*c".
            if (tokens.empty() || tokens.back().kind != Kind::Literal) tokens.push_back({Kind::Literal, {}, false, {}});
            tokens.back().literal += bytes;
        };
        std::size_t pos = 0;
        while (pos < pattern.size()) {
            const std::size_t start = pos;
            const char32_t c = next_code_point(pattern, pos);
            if (c == '*') {
                // Consecutive stars match the same as one, so "**" yields a single Star token.
                if (tokens.empty() || tokens.back().kind != Kind::Star) tokens.push_back({Kind::Star, {}, false, {}});
            } else if (c == '?') {
                tokens.push_back({Kind::AnyChar, {}, false, {}});
            } else if (c == '\\') {
                // An escape takes the whole next code point, not just one byte, as literal text.
                if (pos >= pattern.size())
                    return std::unexpected(
                        fmt::format("invalid glob pattern \"{}\": dangling escape at the end", pattern));
                const std::size_t from = pos;
                next_code_point(pattern, pos);
                push_literal(pattern.substr(from, pos - from));
            } else if (c == '[') {
                // On error the class's message is returned from run; `start` is the "[" position
                // that such messages report.
                tokens.push_back(TARNWICK_TRY(compile_class(pattern, pos, start)));
            } else {
                push_literal(pattern.substr(start, pos - start));
            }
        }
        return out;
    }

    // Reads a class after its "[" up to and including the closing "]".
    [[nodiscard]] static std::expected<GlobPattern::Token, std::string> compile_class(std::string_view pattern,
                                                                                      std::size_t& pos,
                                                                                      std::size_t open) {
        GlobPattern::Token token{GlobPattern::Token::Kind::Class, {}, false, {}};
        auto unclosed = [&] {
            return std::unexpected(
                fmt::format("invalid glob pattern \"{}\": unclosed character class at position {}", pattern, open));
        };
        if (pos < pattern.size() && (pattern[pos] == '!' || pattern[pos] == '^')) {
            token.negated = true;
            ++pos;
        }
        bool first = true;
        while (true) {
            if (pos >= pattern.size()) return unclosed();
            char32_t low = next_code_point(pattern, pos);
            // A "]" right after "[" or "[!" is a member rather than the close, so "[]a]" matches
            // "]" or "a".
            if (low == ']' && !first) break;
            first = false;
            // The close test runs before escape handling, so "\]" adds "]" as a member.
            if (low == '\\') {
                if (pos >= pattern.size()) return unclosed();
                low = next_code_point(pattern, pos);
            }
            char32_t high = low;
            // A "-" just before "]" starts no range; in "[a-]" it becomes its own member on the
            // next pass. The test reads bytes, so only an ASCII "-" forms a range.
            if (pos + 1 < pattern.size() && pattern[pos] == '-' && pattern[pos + 1] != ']') {
                ++pos;
                high = next_code_point(pattern, pos);
                if (high == '\\') {
                    if (pos >= pattern.size()) return unclosed();
                    high = next_code_point(pattern, pos);
                }
                if (high < low)
                    return std::unexpected(
                        fmt::format("invalid glob pattern \"{}\": reversed range in character class "
                                    "at position {}",
                                    pattern, open));
            }
            token.ranges.emplace_back(low, high);
        }
        return token;
    }
};

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern) {
    return GlobCompiler::run(pattern);
}

GlobPattern::GlobPattern(const GlobPattern&) = default;
GlobPattern::GlobPattern(GlobPattern&&) noexcept = default;
GlobPattern& GlobPattern::operator=(const GlobPattern&) = default;
GlobPattern& GlobPattern::operator=(GlobPattern&&) noexcept = default;
GlobPattern::~GlobPattern() = default;

// Greedy matching that remembers only the latest "*": on a mismatch the run of that star grows by one
// character. Earlier stars never need revisiting, so the cost is at most pattern length x text length.
bool GlobPattern::matches(std::string_view text) const noexcept {
    using Kind = Token::Kind;
    // ti indexes tokens and pos the text. star_ti equal to tokens_.size() means no star has been
    // seen yet.
    std::size_t ti = 0, pos = 0;
    std::size_t star_ti = tokens_.size(), star_pos = 0;
    while (true) {
        if (ti < tokens_.size()) {
            const Token& tok = tokens_[ti];
            bool ok = false;
            switch (tok.kind) {
                case Kind::Star:
                    star_ti = ti++;
                    star_pos = pos;
                    // A trailing star matches whatever text is left.
                    if (ti == tokens_.size()) return true;
                    continue;
                case Kind::Literal:
                    if (text.substr(pos).starts_with(tok.literal)) {
                        pos += tok.literal.size();
                        ok = true;
                    }
                    break;
                case Kind::AnyChar:
                    if (pos < text.size()) {
                        next_code_point(text, pos);
                        ok = true;
                    }
                    break;
                case Kind::Class:
                    if (pos < text.size()) {
                        const char32_t c = next_code_point(text, pos);
                        bool in = false;
                        // The code point is a member if any inclusive range holds it; negation
                        // then flips the result.
                        for (const auto& [low, high] : tok.ranges) in = in || (c >= low && c <= high);
                        ok = in != tok.negated;
                    }
                    break;
            }
            if (ok) {
                ++ti;
                continue;
            }
        } else if (pos == text.size()) {
            return true;
        }
        // The latest star swallows one more code point, and matching resumes at the token after
        // it. For "*.txt" on "a.txt", ".txt" fails at 0, star_pos moves to 1, the literal matches,
        // and both ends are reached. With no star, or nothing left to swallow, the match fails.
        if (star_ti == tokens_.size() || star_pos >= text.size()) return false;
        next_code_point(text, star_pos);
        pos = star_pos;
        ti = star_ti + 1;
    }
}

}  // namespace tarnwick::base
