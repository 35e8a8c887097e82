#include "platform/locale.hpp"

#include <clocale>

#include <locale.h>

namespace tarnwick::platform {

ThreadUtf8Locale::ThreadUtf8Locale() noexcept {
    // Only the character type changes: messages, numbers and collation stay as the process has them.
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) return;
    utf8_ = utf8;
    previous_ = ::uselocale(utf8);
}

ThreadUtf8Locale::~ThreadUtf8Locale() {
    if (utf8_ == nullptr) return;
    ::uselocale(static_cast<locale_t>(previous_));
    ::freelocale(static_cast<locale_t>(utf8_));
}

}  // namespace tarnwick::platform
