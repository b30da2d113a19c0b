// The command line on Windows: the wide arguments, split again by the
// runtime's own rules and converted one by one, exactly or not at all,
// rather than the narrow vector that the runtime converts with look-alikes.

#include "command_line.h"

#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <memory>

#include <windows.h>

// The C runtime's wide argument splitter, the one behind its wide entry point
// (wmain). It is exported by msvcrt.dll but declared in no public header.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the runtime's own name.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              void* startup_info);

namespace quelvix::platform {
namespace {

struct StartupInfo {
    int new_mode;
};

struct Free {
    void operator()(void* block) const noexcept { std::free(block); }
};

// Returns the size `wide` takes in the ANSI code page, terminator included,
// or 0 when it cannot be converted at all.
std::size_t ansi_size(const wchar_t* wide)
{
    const int size = ::WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

// Writes `wide` into `narrow` (`size` bytes, from ansi_size) in the ANSI code
// page, and returns whether that is its exact form there. Converting back
// into `round` (room for as many characters as `wide` has, terminator
// included) and comparing is what tells: the conversion itself quietly maps
// what the code page lacks to a look-alike ("９" to "9", a full-width quote
// to '"') or to '?', and a name or a port read from that is not what the
// caller wrote. A form that needs more room on the way back is not exact
// either.
bool to_ansi_exactly(const wchar_t* wide, char* narrow, std::size_t size, wchar_t* round,
                     std::size_t round_size)
{
    const int n = static_cast<int>(size);
    if (::WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, n, nullptr, nullptr) != n)
        return false;
    const int back = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow, -1, round,
                                           static_cast<int>(round_size));
    return back > 0 && std::wcscmp(round, wide) == 0;
}

// Splits the process's wide command line by the runtime's rules, into
// `count` arguments at `wide`. Returns false when the splitter found no
// memory for the vector, its only failure.
bool wide_arguments(int& count, wchar_t**& wide)
{
    wchar_t** environment = nullptr;
    StartupInfo startup{0};
    return ::__wgetmainargs(&count, &wide, &environment, 0, &startup) == 0 && wide != nullptr &&
           count >= 0;
}

}  // namespace

// The runtime builds the narrow vector by converting the whole command line to
// the ANSI code page with best-fit mapping and then splitting it, so a
// full-width quote can even move the split. So the arguments are split again,
// by the runtime's wide splitter and the same rules, and each one converted on
// its own, exactly or not at all.
//
// Memory comes from malloc, checked: running short of it here is an argument
// failure like any other, not an abort.
bool exact_arguments(int /*argc*/, char* /*argv*/[], Arguments& arguments) noexcept
{
    int count = 0;
    wchar_t** wide = nullptr;
    // The narrow vector is no fallback, being the best-fit one that this
    // exists to avoid.
    if (!wide_arguments(count, wide))
        return false;

    // One block for the vector and every text behind it, kept for the rest of
    // the run as the runtime keeps its own; and room for the longest
    // argument's way back, for the length of the conversion.
    const std::size_t slots = static_cast<std::size_t>(count) + 1;
    std::size_t texts = 0;
    std::size_t longest = 1;
    for (int i = 0; i < count; ++i) {
        texts += ansi_size(wide[i]);
        const std::size_t length = std::wcslen(wide[i]) + 1;
        longest = length > longest ? length : longest;
    }
    const std::unique_ptr<wchar_t, Free> round(
        static_cast<wchar_t*>(std::malloc(longest * sizeof(wchar_t))));
    auto* const block = static_cast<char*>(std::malloc(slots * sizeof(char*) + texts));
    if (round == nullptr || block == nullptr) {
        std::free(block);
        return false;
    }

    auto** const values = reinterpret_cast<const char**>(block);
    char* text = block + slots * sizeof(char*);
    for (int i = 0; i < count; ++i) {
        const std::size_t size = ansi_size(wide[i]);
        const bool exact = size > 0 && to_ansi_exactly(wide[i], text, size, round.get(), longest);
        values[i] = exact ? text : nullptr;
        text += size;
    }
    values[count] = nullptr;
    arguments = {count, values};
    return true;
}

// The same wide arguments as exact_arguments splits, each converted to UTF-8,
// which holds every one of them: a lone surrogate becomes U+FFFD. One block
// for the vector and the texts, kept for the rest of the run.
bool utf8_arguments(int /*argc*/, char* /*argv*/[], Arguments& arguments) noexcept
{
    int count = 0;
    wchar_t** wide = nullptr;
    if (!wide_arguments(count, wide))
        return false;
    const std::size_t slots = static_cast<std::size_t>(count) + 1;
    std::size_t texts = 0;
    for (int i = 0; i < count; ++i) {
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0)
            return false;
        texts += static_cast<std::size_t>(size);
    }
    auto* const block = static_cast<char*>(std::malloc(slots * sizeof(char*) + texts));
    if (block == nullptr)
        return false;
    auto** const values = reinterpret_cast<const char**>(block);
    char* text = block + slots * sizeof(char*);
    for (int i = 0; i < count; ++i) {
        const int size = ::WideCharToMultiByte(
            CP_UTF8, 0, wide[i], -1, text,
            static_cast<int>(block + slots * sizeof(char*) + texts - text), nullptr, nullptr);
        if (size <= 0) {
            std::free(block);
            return false;
        }
        values[i] = text;
        text += size;
    }
    values[count] = nullptr;
    arguments = {count, values};
    return true;
}

}  // namespace quelvix::platform
