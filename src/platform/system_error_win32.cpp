/*
 * Turns Windows error codes into SystemError values, and converts text between the UTF-8 the
 * portable code uses and the UTF-16 the system takes. error_text fetches a code's message as
 * UTF-16, trims it and narrows it, and system_error pairs that text with a portable kind.
 */
#include "platform/win32.hpp"

#include <winsock2.h>

namespace tarnwick::platform::win32 {
namespace {

// Maps Win32 and Winsock codes onto the portable kind names. Both not-found codes give NotFound,
// ERROR_TIMEOUT joins WSAETIMEDOUT, and any other code is Other.
const char* kind_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return "NotFound";
        case ERROR_ACCESS_DENIED: return "PermissionDenied";
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: return "AlreadyExists";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return "OutOfMemory";
        case ERROR_INVALID_PARAMETER: return "InvalidInput";
        case ERROR_BAD_EXE_FORMAT: return "ExecFormatError";
        case ERROR_DIRECTORY: return "NotADirectory";
        case WSAEWOULDBLOCK: return "WouldBlock";
        case WSAECONNREFUSED: return "ConnectionRefused";
        case WSAECONNRESET: return "ConnectionReset";
        case WSAEADDRINUSE: return "AddrInUse";
        case WSAEADDRNOTAVAIL: return "AddrNotAvailable";
        case WSAETIMEDOUT:
        case ERROR_TIMEOUT: return "TimedOut";
        case WSAEINTR: return "Interrupted";
        default: return "Other";
    }
}

// Appends one code point as UTF-8; surrogates (lone ones only reach here) take the three-byte form.
void append_utf8(std::string& out, char32_t c) {
    // Example: U+00E9 takes the two-byte branch, giving 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F)
    // = 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::wstring widen(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    // Each step decodes one sequence. When the lead byte is invalid, or a needed continuation byte
    // is absent or not of the form 10xxxxxx, that lead byte alone becomes U+FFFD and decoding goes
    // on at the next byte.
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = b(i);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
            cp = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
            cp = ((c & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
            len = 3;
            // Overlong forms below U+0800 become U+FFFD, but surrogate values are kept; all three
            // bytes are consumed either way.
            if (cp < 0x800) cp = 0xFFFD;
        } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            cp = ((c & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) | (b(i + 3) & 0x3Fu);
            len = 4;
            // Overlong forms and values past U+10FFFF become U+FFFD; for example, F4 90 80 80
            // decodes to 0x110000.
            if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
        }
        // Example: U+1F600 minus 0x10000 is 0xF600, which splits into 0xD800+0x3D = 0xD83D and
        // 0xDC00+0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (cp >> 10));
            out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
        i += len;
    }
    return out;
}

std::string narrow(std::wstring_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = static_cast<char16_t>(s[i]);
        // A high surrogate joins a following low one; any other unit, an unpaired surrogate
        // included, is encoded on its own.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size()) {
            const char32_t lo = static_cast<char16_t>(s[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        append_utf8(out, c);
    }
    return out;
}

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer passed, hence &buffer and the LocalFree; language 0 lets the system choose.
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    // A code with no message, or with one made only of blanks, gives a text naming the number.
    if (text.empty()) return "Unknown error " + std::to_string(code);
    return narrow(text);
}

SystemError system_error(DWORD code) { return SystemError{static_cast<int>(code), kind_of(code), error_text(code)}; }

}  // namespace tarnwick::platform::win32
