// Preloaded into the program by a test: malloc fails for any block of 90000
// bytes or more, so that copying a long argument runs out of memory while
// everything a small program needs still works.

#include <cerrno>
#include <cstddef>

// glibc's own allocator, which the override hands every small block to.
extern "C" void* __libc_malloc(std::size_t size);  // NOLINT(bugprone-reserved-identifier)

extern "C" void* malloc(std::size_t size)
{
    if (size >= 90000) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
