/*
 * Validates and stores request headers as an ordered list of name and value pairs. Every insertion
 * checks the name as an HTTP token and the value for control characters before touching the list,
 * so a failed set or append leaves it unchanged. Lookups compare names without regard to ASCII
 * case and use the first match.
 */
#include "updater/headers.hpp"

#include <algorithm>

#include "base/try.hpp"

namespace tarnwick::updater {
namespace {

// ASCII-only lowering that does not depend on the C locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

[[nodiscard]] std::expected<void, std::string> validate(std::string_view name, std::string_view value) {
    if (!is_valid_header_name(name)) return std::unexpected(std::string(kInvalidHeaderNameText));
    if (!is_valid_header_value(value)) return std::unexpected(std::string(kInvalidHeaderValueText));
    return {};
}

}  // namespace

bool is_valid_header_name(std::string_view name) {
    constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
    // The empty check is needed because all_of accepts an empty range.
    return !name.empty() && std::ranges::all_of(name, [&](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               kTokenPunctuation.find(c) != std::string_view::npos;
    });
}

bool is_valid_header_value(std::string_view value) {
    return std::ranges::none_of(value, [](char c) {
        auto byte = static_cast<unsigned char>(c);
        // Tab is the only control byte allowed and DEL is refused; bytes above 0x7F pass.
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

bool header_name_equals(std::string_view a, std::string_view b) {
    // Lengths must match too, so "Accept" against "Accepts" is false.
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::expected<void, std::string> HeaderList::set(std::string name, std::string value) {
    TARNWICK_TRY(validate(name, value));
    auto same = [&](const Entry& entry) { return header_name_equals(entry.first, name); };
    auto first = std::ranges::find_if(entries_, same);
    if (first == entries_.end()) {
        entries_.emplace_back(std::move(name), std::move(value));
        return {};
    }
    *first = Entry(std::move(name), std::move(value));
    entries_.erase(std::remove_if(first + 1, entries_.end(), same), entries_.end());
    return {};
}

std::expected<void, std::string> HeaderList::append(std::string name, std::string value) {
    TARNWICK_TRY(validate(name, value));
    entries_.emplace_back(std::move(name), std::move(value));
    return {};
}

bool HeaderList::contains(std::string_view name) const { return get(name).has_value(); }

std::optional<std::string_view> HeaderList::get(std::string_view name) const {
    auto found =
        std::ranges::find_if(entries_, [&](const Entry& entry) { return header_name_equals(entry.first, name); });
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

}  // namespace tarnwick::updater
