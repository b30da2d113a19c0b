#pragma once

// Threads, on which the list mode runs its lookups side by side
// (probe_list.cpp): the resolver's calls block, and each waits on a thread of
// its own. Defined in unix/threads.cpp and win/threads.cpp, of which the
// build compiles one.

#include <cstddef>

namespace quelvix::platform {

// A job that a thread of its own runs. The thread calls run(this) and ends;
// the job must stay valid until run returns.
struct ThreadJob {
    void (*run)(ThreadJob* job) noexcept;
};

// Starts `job` on a thread of its own, detached (nobody waits for it to
// end), with a stack of `stack_bytes` (Windows reserves more, which costs it
// only address space). Returns whether the thread started; when it did not,
// run is never called.
bool start_thread(ThreadJob& job, std::size_t stack_bytes) noexcept;

}  // namespace quelvix::platform
