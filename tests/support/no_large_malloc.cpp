// Preloaded into the program by a test: malloc fails for any block of 90000
// bytes or more, so that copying a long argument runs out of memory while
// everything a small program needs still works.

#include <cerrno>
#include <cstddef>

extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size)
{
    if (size >= 90000) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
