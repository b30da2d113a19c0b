// POSIX threads, which glibc keeps in the C library itself since 2.34.

#include "probe/threads.h"

#include <pthread.h>

namespace quelvix::platform {
namespace {

void* start(void* argument)
{
    auto* const job = static_cast<ThreadJob*>(argument);
    job->run(job);
    return nullptr;
}

}  // namespace

bool start_thread(ThreadJob& job, std::size_t stack_bytes) noexcept
{
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    // A thread's default stack is the process's stack limit, 8 MiB by
    // default; a lookup needs a small part of it (probe_list.cpp says how
    // much was measured), and many at once under a tight address-space limit
    // must still fit.
    pthread_t thread;
    const bool started = ::pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                         ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                         ::pthread_create(&thread, &attributes, start, &job) == 0;
    ::pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace quelvix::platform
