// Threads of the Windows API itself: CreateThread is in KERNEL32, so the
// program needs no threads library of the toolchain's (winpthread).

#include "probe/threads.h"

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
    // it, as the executable's own default does: pages are committed only as
    // the stack grows into them, so a larger reservation costs nothing but
    // address space. Winsock's own depth could not be measured here: under
    // Wine a lookup went 1.8 KiB deep into the thread's stack, by the hosts
    // file and by DNS alike, because Wine runs the host's resolver on a stack
    // of its own (bench/lookup_stack.cpp). So a lookup thread reserves at
    // least Windows's usual 1 MiB; 256 at once take 256 MiB of a 64-bit
    // process's address space.
    constexpr std::size_t kLeastReservation = std::size_t{1024} * 1024;
    const std::size_t reserved = stack_bytes > kLeastReservation ? stack_bytes : kLeastReservation;
    HANDLE const thread =
        ::CreateThread(nullptr, reserved, start, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr)
        return false;
    // Nobody waits for the thread: its handle is not needed to let it run.
    ::CloseHandle(thread);
    return true;
}

}  // namespace quelvix::platform
