// Preloaded into the program by a test: from the moment the program's own
// code can run (this library's constructor, just before main), every
// allocation through malloc, calloc and realloc fails, as it does when the
// process has no memory left. What the loader and the C library allocate to
// start up before that is served by glibc's own allocator. With
// QUELVIX_FAIL_MALLOC_ONLY=N, only the Nth allocation from then on fails,
// counted across every thread, and the rest are served.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

// glibc's own allocator, which the overrides hand every block to until then.
// NOLINTBEGIN(bugprone-reserved-identifier): the C library's own names.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
// NOLINTEND(bugprone-reserved-identifier)

namespace {

bool out_of_memory = false;
long only = 0;  // 0: every allocation fails
std::atomic<long> calls{0};

__attribute__((constructor)) void run_out()
{
    const char* const nth = std::getenv("QUELVIX_FAIL_MALLOC_ONLY");
    only = nth != nullptr ? std::atol(nth) : 0;
    out_of_memory = true;
}

// Returns whether this allocation is one to refuse.
bool refused() { return out_of_memory && (only <= 0 || calls.fetch_add(1) + 1 == only); }

void* refuse()
{
    errno = ENOMEM;
    return nullptr;
}

}  // namespace

extern "C" void* malloc(std::size_t size) { return refused() ? refuse() : __libc_malloc(size); }

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    return refused() ? refuse() : __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size)
{
    return refused() ? refuse() : __libc_realloc(block, size);
}
