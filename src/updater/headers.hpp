#pragma once
// Request headers as the page gives them: validated names and values, in order.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::updater {

inline constexpr std::string_view kInvalidHeaderNameText = "invalid HTTP header name";
inline constexpr std::string_view kInvalidHeaderValueText = "failed to parse header value";

// Header names compare without regard to ASCII case.
class HeaderList {
public:
    using Entry = std::pair<std::string, std::string>;

    // Checks the pair, then replaces every entry of that name (or adds it at the end).
    [[nodiscard]] std::expected<void, std::string> set(std::string name, std::string value);
    // Checks the pair, then adds it at the end; repeated names are all kept.
    [[nodiscard]] std::expected<void, std::string> append(std::string name, std::string value);

    bool contains(std::string_view name) const;
    // The first value of that name.
    std::optional<std::string_view> get(std::string_view name) const;
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    bool empty() const noexcept { return entries_.empty(); }

private:
    std::vector<Entry> entries_;
};

// A name is a non-empty HTTP token; a value holds no control character except tab.
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);
bool header_name_equals(std::string_view a, std::string_view b);

}  // namespace tarnwick::updater
