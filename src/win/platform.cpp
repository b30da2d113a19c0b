#include "../platform.h"

#include <new>
#include <string>
#include <vector>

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

// Returns `wide` in the ANSI code page, or false when it has no exact form
// there. Converting back and comparing is what tells: the conversion itself
// quietly maps what the code page lacks to a look-alike ("９" to "9", a
// full-width quote to '"') or to '?', and a name or a port read from that is
// not what the caller wrote.
bool to_ansi_exactly(const wchar_t* wide, std::string& narrow)
{
    const int size = ::WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return false;
    narrow.assign(static_cast<std::size_t>(size), '\0');
    if (::WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow.data(), size, nullptr, nullptr) != size)
        return false;
    narrow.pop_back();  // the terminator counted in size

    const int back =
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.c_str(), -1, nullptr, 0);
    if (back <= 0)
        return false;
    std::wstring round(static_cast<std::size_t>(back), L'\0');
    if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.c_str(), -1, round.data(),
                              back) != back)
        return false;
    round.pop_back();
    return round == wide;
}

}  // namespace

// Windows has no SIGPIPE or SIGXFSZ: a write to a closed pipe or a full file
// already just fails.
void ignore_write_signals() noexcept {}

// The runtime builds the narrow vector by converting the whole command line to
// the ANSI code page with best-fit mapping and then splitting it, so a
// full-width quote can even move the split. So the arguments are split again,
// by the runtime's wide splitter and the same rules, and each one converted on
// its own, exactly or not at all.
Arguments exact_arguments(int /*argc*/, char* /*argv*/[])
{
    int wide_count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    StartupInfo startup{0};
    // The splitter fails only when it finds no memory for the vector. The
    // narrow vector is no fallback, being the best-fit one that this exists
    // to avoid, so that is running out of memory like any other while the
    // arguments are read.
    if (::__wgetmainargs(&wide_count, &wide, &environment, 0, &startup) != 0 || wide == nullptr)
        throw std::bad_alloc();

    // Kept for the rest of the run, as the runtime keeps its own vector.
    static std::vector<std::string> texts;
    static std::vector<const char*> values;
    texts.assign(static_cast<std::size_t>(wide_count), std::string());
    values.assign(static_cast<std::size_t>(wide_count) + 1, nullptr);
    for (int i = 0; i < wide_count; ++i) {
        if (to_ansi_exactly(wide[i], texts[static_cast<std::size_t>(i)]))
            values[static_cast<std::size_t>(i)] = texts[static_cast<std::size_t>(i)].c_str();
    }
    return {wide_count, values.data()};
}

}  // namespace quelvix::platform
