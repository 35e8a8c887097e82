#pragma once
// Shell-style wildcard patterns: "*" any run of characters, "?" one character, "[...]" a class
// ("[!...]" or "[^...]" negated, "a-z" ranges); "\" escapes the next character. Compiled once.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::base {

class GlobPattern {
public:
    // Compiles a pattern; the error names the fault (for example an unclosed class).
    [[nodiscard]] static std::expected<GlobPattern, std::string> compile(std::string_view pattern);
    // Out of line: the compiled form is only complete beside the matcher.
    GlobPattern(const GlobPattern&);
    GlobPattern(GlobPattern&&) noexcept;
    GlobPattern& operator=(const GlobPattern&);
    GlobPattern& operator=(GlobPattern&&) noexcept;
    ~GlobPattern();

    bool matches(std::string_view text) const noexcept;
    const std::string& as_str() const noexcept { return source_; }

    struct Token;  // compiled form, defined with the matcher

private:
    std::string source_;
    std::vector<Token> tokens_;
    GlobPattern() = default;
    friend struct GlobCompiler;
};

}  // namespace tarnwick::base
