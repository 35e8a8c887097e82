#include "platform/handoff.hpp"

namespace tarnwick::platform {

std::vector<std::string> split_windows_parameters(std::string_view text) {
    std::vector<std::string> args;
    std::string current;
    bool in_arg = false;
    int quotes = 0;  // 0: outside quotes, 1: inside; 2 and 3 only while a run of quotes is read
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if ((c == ' ' || c == '\t') && quotes == 0) {
            if (in_arg) args.push_back(std::move(current));
            current.clear();
            in_arg = false;
            ++i;
            continue;
        }
        in_arg = true;
        if (c == '\\') {
            std::size_t backslashes = 0;
            while (i < text.size() && text[i] == '\\') ++backslashes, ++i;
            if (i < text.size() && text[i] == '"') {
                current.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    current += '"';
                    ++i;
                }
                // An even count leaves the quote to the quote rule below.
            } else {
                current.append(backslashes, '\\');
            }
            continue;
        }
        if (c == '"') {
            // A run of quotes: each one counts towards the state; a third in a row is a literal quote.
            ++quotes;
            ++i;
            while (i < text.size() && text[i] == '"') {
                if (++quotes == 3) {
                    current += '"';
                    quotes = 0;
                }
                ++i;
            }
            if (quotes == 2) quotes = 0;
            continue;
        }
        current += c;
        ++i;
    }
    if (in_arg) args.push_back(std::move(current));
    return args;
}

}  // namespace tarnwick::platform
