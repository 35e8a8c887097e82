#pragma once
// The character set the calling thread's text conversions assume.

namespace tarnwick::platform {

// While this object lives, the calling thread converts text as UTF-8, whatever the process's locale,
// so that a library converting names by the current locale (the archive reader) keeps UTF-8 names
// whole even under the "C" locale. POSIX: uselocale with the "C.UTF-8" character type (nothing when
// the system lacks it). Windows: nothing to do; names go to the system as UTF-16 there.
class ThreadUtf8Locale {
public:
    ThreadUtf8Locale() noexcept;
    ~ThreadUtf8Locale();
    ThreadUtf8Locale(const ThreadUtf8Locale&) = delete;
    ThreadUtf8Locale& operator=(const ThreadUtf8Locale&) = delete;

private:
    void* utf8_ = nullptr;      // the locale object in use (POSIX)
    void* previous_ = nullptr;  // the thread's locale before
};

}  // namespace tarnwick::platform
