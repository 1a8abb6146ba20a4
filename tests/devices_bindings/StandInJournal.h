// The record every stand-in camera library keeps of the calls it receives, one line a call:
// "NAME(arg,arg,...)". Texts are written as they arrive, pointers in %p form, bytes in hex.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace standin {

inline std::mutex& journalMutex()
{
    static std::mutex mutex;
    return mutex;
}

inline std::string& journal()
{
    static std::string text;
    return text;
}

inline void record(const char* format, ...)
{
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::lock_guard lock(journalMutex());
    journal().append(line).append("\n");
}

inline std::string hex(const void* bytes, int count)
{
    std::string text;
    char pair[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", static_cast<const unsigned char*>(bytes)[i]);
        text += pair;
    }
    return text;
}

} // namespace standin

// Every stand-in exports these two for the test: the calls so far (a copy owned by the caller's
// buffer) and a reset.
#define STANDIN_JOURNAL_EXPORTS                                                                                        \
    extern "C" int standin_journal(char* buffer, int size)                                                             \
    {                                                                                                                  \
        std::lock_guard lock(standin::journalMutex());                                                                 \
        return std::snprintf(buffer, static_cast<size_t>(size), "%s", standin::journal().c_str());                     \
    }                                                                                                                  \
    extern "C" void standin_reset()                                                                                    \
    {                                                                                                                  \
        std::lock_guard lock(standin::journalMutex());                                                                 \
        standin::journal().clear();                                                                                    \
    }
