// Preloaded into the program by a test: from the moment the program's own
// code can run (this library's constructor, just before main), every
// allocation through malloc, calloc and realloc fails, as it does when the
// process has no memory left. What the loader and the C library allocate to
// start up before that is served by glibc's own allocator.
//
// With QUELVIX_FAIL_MALLOC_ONLY=N, only the Nth allocation from then on
// fails, and every other one is served: a run for each N in turn fails each
// allocation alone, as a torture test does. The one that fails says so on
// stderr, "failing_malloc: allocation N failed", so that the test knows when
// N went past the program's last allocation; the program itself writes
// nothing there.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include <unistd.h>

// glibc's own allocator, which the overrides hand every block to until then.
// NOLINTBEGIN(bugprone-reserved-identifier): the C library's own names.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
// NOLINTEND(bugprone-reserved-identifier)

namespace {

bool armed = false;
long only = 0;  // 0: every allocation fails once armed
// Counted across every thread: the list mode's lookups allocate on their own.
std::atomic<long> calls{0};

__attribute__((constructor)) void run_out()
{
    // getenv allocates nothing, so it may run before the arming.
    const char* n = std::getenv("QUELVIX_FAIL_MALLOC_ONLY");
    only = n != nullptr ? std::atol(n) : 0;
    armed = true;
}

// Writes `size` bytes of `text` to stderr with write(2), which allocates
// nothing; a failing write leaves the rest unsaid.
void put(const char* text, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(2, text, size);
        if (n <= 0)
            return;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Writes "failing_malloc: allocation N failed" to stderr.
void say_failed(long n)
{
    char digits[24];
    std::size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && at > 0);
    constexpr char head[] = "failing_malloc: allocation ";
    constexpr char tail[] = " failed\n";
    put(head, sizeof head - 1);
    put(digits + at, sizeof digits - at);
    put(tail, sizeof tail - 1);
}

// Returns whether this allocation is to fail.
bool fails()
{
    if (!armed)
        return false;
    if (only == 0)
        return true;
    const long call = ++calls;
    if (call != only)
        return false;
    say_failed(call);
    return true;
}

void* refuse()
{
    errno = ENOMEM;
    return nullptr;
}

}  // namespace

extern "C" void* malloc(std::size_t size) { return fails() ? refuse() : __libc_malloc(size); }

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    return fails() ? refuse() : __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size)
{
    return fails() ? refuse() : __libc_realloc(block, size);
}
