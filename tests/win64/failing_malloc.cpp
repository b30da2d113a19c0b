// Linked into a copy of quelvix.exe for the tests (with -Wl,--wrap=malloc, so
// that the program's own calls to malloc come here): from the Nth allocation
// on, N taken from QUELVIX_FAIL_MALLOC_FROM (1 when unset), every one fails,
// as it does when the process has no memory left. The C runtime's own
// allocations, inside msvcrt.dll, are not affected. Nothing under Wine can
// otherwise make the program run short of memory. With
// QUELVIX_FAIL_MALLOC_ONLY=N instead, only the Nth fails.

#include <cerrno>
#include <cstddef>
#include <cstdlib>

// NOLINTBEGIN(bugprone-reserved-identifier): the linker's names for --wrap.
extern "C" void* __real_malloc(std::size_t size);

namespace {

long calls = 0;
long fail_from = 0;  // 0: not yet armed
long fail_only = 0;  // 0: every one from fail_from on

// Armed when main starts (GCC on Windows runs the constructors from the top
// of main), so that only the program's own allocations are counted.
__attribute__((constructor)) void arm()
{
    const char* from = std::getenv("QUELVIX_FAIL_MALLOC_FROM");
    fail_from = from != nullptr ? std::atol(from) : 1;
    if (fail_from < 1)
        fail_from = 1;
    const char* only = std::getenv("QUELVIX_FAIL_MALLOC_ONLY");
    fail_only = only != nullptr ? std::atol(only) : 0;
}

}  // namespace

extern "C" void* __wrap_malloc(std::size_t size)
{
    // The program's own allocations all come from its main thread.
    const long call = fail_from > 0 ? ++calls : 0;
    if (fail_only > 0 ? call == fail_only : call > 0 && call >= fail_from) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(size);
}
// NOLINTEND(bugprone-reserved-identifier)
