// Threads of the Windows API itself: CreateThread is in KERNEL32, so the
// program needs no threads library of the toolchain's (winpthread).

#include "../platform.h"

#include <windows.h>

namespace quelvix::platform {
namespace {

DWORD WINAPI start(void* argument)
{
    auto* const job = static_cast<ThreadJob*>(argument);
    job->run(job);
    return 0;
}

}  // namespace

bool start_thread(ThreadJob& job, std::size_t stack_bytes) noexcept
{
    // The size reserves the stack's address space rather than committing
    // it, as the executable's own default does.
    HANDLE const thread = ::CreateThread(nullptr, stack_bytes, start, &job,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr)
        return false;
    // Nobody waits for the thread: its handle is not needed to let it run.
    ::CloseHandle(thread);
    return true;
}

}  // namespace quelvix::platform
