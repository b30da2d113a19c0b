// Preloaded into the program by a test: from the moment the program's own
// code can run (this library's constructor, just before main), every
// allocation through malloc, calloc and realloc fails, as it does when the
// process has no memory left. What the loader and the C library allocate to
// start up before that is served by glibc's own allocator.

#include <cerrno>
#include <cstddef>

// glibc's own allocator, which the overrides hand every block to until then.
// NOLINTBEGIN(bugprone-reserved-identifier): the C library's own names.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
// NOLINTEND(bugprone-reserved-identifier)

namespace {

bool out_of_memory = false;

__attribute__((constructor)) void run_out() { out_of_memory = true; }

void* refuse()
{
    errno = ENOMEM;
    return nullptr;
}

}  // namespace

extern "C" void* malloc(std::size_t size) { return out_of_memory ? refuse() : __libc_malloc(size); }

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    return out_of_memory ? refuse() : __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size)
{
    return out_of_memory ? refuse() : __libc_realloc(block, size);
}
