// Linked into a copy of quelvix.exe for the tests (with -Wl,--wrap=malloc, so
// that the program's own calls to malloc come here): from the Nth allocation
// on, N taken from QUELVIX_FAIL_MALLOC_FROM (1 when unset), every one fails,
// as it does when the process has no memory left. The C runtime's own
// allocations, inside msvcrt.dll, are not affected. Nothing under Wine can
// otherwise make the program run short of memory.
//
// With QUELVIX_FAIL_MALLOC_ONLY=N instead, only the Nth allocation fails,
// and every other one is served: a run for each N in turn fails each
// allocation alone, as a torture test does. The one that fails says so on
// stderr, "failing_malloc: allocation N failed", so that the test knows when
// N went past the program's last allocation; the program itself writes
// nothing there.

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include <windows.h>

// NOLINTBEGIN(bugprone-reserved-identifier): the linker's names for --wrap.
extern "C" void* __real_malloc(std::size_t size);

namespace {

long calls = 0;
long fail_from = 0;  // 0: not yet armed
long only = 0;       // 0: every allocation from fail_from on fails

// Armed when main starts (GCC on Windows runs the constructors from the top
// of main), so that only the program's own allocations are counted.
__attribute__((constructor)) void arm()
{
    const char* from = std::getenv("QUELVIX_FAIL_MALLOC_FROM");
    fail_from = from != nullptr ? std::atol(from) : 1;
    if (fail_from < 1)
        fail_from = 1;
    const char* n = std::getenv("QUELVIX_FAIL_MALLOC_ONLY");
    only = n != nullptr ? std::atol(n) : 0;
}

// Writes "failing_malloc: allocation N failed" to stderr's handle, past the
// C runtime and anything that could allocate.
void say_failed(long n)
{
    char text[64] = "failing_malloc: allocation ";
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && count < static_cast<int>(sizeof digits));
    int at = sizeof "failing_malloc: allocation " - 1;
    while (count > 0)
        text[at++] = digits[--count];
    for (const char c : " failed\n")
        if (c != '\0')
            text[at++] = c;
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(at), &written, nullptr);
}

// Returns whether this allocation is to fail.
bool fails()
{
    if (fail_from == 0)
        return false;
    ++calls;
    if (only == 0)
        return calls >= fail_from;
    if (calls != only)
        return false;
    say_failed(calls);
    return true;
}

}  // namespace

extern "C" void* __wrap_malloc(std::size_t size)
{
    if (fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(size);
}
// NOLINTEND(bugprone-reserved-identifier)
