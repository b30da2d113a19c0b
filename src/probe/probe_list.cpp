// Many targets probed side by side, under one deadline. Each target takes the
// steps probe_connect takes (lookup, socket, non-blocking, connect, wait, the
// pending error), timed the same way, but the lookups run on threads of
// their own and every connect is waited on together, so that a run lasts
// about as long as its slowest lookup (at most the lookup bound) plus one
// wait, not the sum of them.
//
// The main thread alone opens, waits on and closes sockets, and writes the
// results; a lookup thread only resolves one name into memory of its own.
// A connect is requested as soon as its own lookup has an address: while
// lookups are still running, the wait on the sockets is cut into short
// slices, after each of which the finished lookups are collected.

#include "probe/block.h"
#include "probe/clock.h"
#include "probe/descriptors.h"
#include "probe/lookup.h"
#include "probe/outcome.h"
#include "probe/probe.h"
#include "probe/sockets.h"
#include "probe/threads.h"
#include "probe/wait_many.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

namespace platform = quelvix::platform;
using quelvix::Block;
using quelvix::outcome_of;

// A lookup thread's stack. Measured with bench/lookup_stack.cpp (glibc 2.36,
// x86-64, IPv4 stream hints as lookup.cpp gives): a lookup in /etc/hosts
// went 5.5 KiB deep, 8 KiB when the name service switch first loaded a
// module; one by DNS 11.7 KiB (13.7 KiB under ASan), the same for a name of
// 248 characters; the smallest stack on which the DNS lookup still completed,
// with what the thread's start puts on it (its TLS), was 20 KiB. 128 KiB
// leaves six times that for resolver modules not measured, is no less than
// aarch64's PTHREAD_STACK_MIN (128 KiB), and 256 lookups at once reserve
// 33 MiB of address space with their guard pages, not the 2 GiB that
// default 8 MiB stacks would.
constexpr std::size_t kLookupStackBytes = std::size_t{128} * 1024;

// The most lookups running at once. Each holds a thread and up to two of the
// resolver's sockets; 256 resolves a whole host's list of a typical size in
// one round against a resolver that is merely slow, while a list of
// thousands of names cannot make thousands of threads or flood the resolver.
constexpr std::size_t kMaxLookups = 256;

// The descriptors one running lookup may hold (glibc's resolver: a UDP
// socket, and a TCP one for a truncated answer), kept free for it.
constexpr std::size_t kDescriptorsPerLookup = 2;

// How long the wait on the sockets lasts at most while lookups are still
// running, before finished ones are collected.
constexpr std::int64_t kSliceNs = 10'000'000;

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Returns whether `host` is a dotted IPv4 address in its plain form (four
// decimal numbers 0 to 255, no leading zeros), which every resolver turns
// into the address itself without asking anyone: it is looked up on the main
// thread, at once, saving a thread and the descriptors kept for one.
bool is_plain_ipv4(const char* host)
{
    int parts = 0;
    const char* at = host;
    for (;;) {
        const char* const digits = at;
        int value = 0;
        while (*at >= '0' && *at <= '9' && at - digits < 4)
            value = value * 10 + (*at++ - '0');
        const long length = at - digits;
        if (length == 0 || length > 3 || value > 255 || (length > 1 && *digits == '0'))
            return false;
        ++parts;
        if (*at == '\0')
            return parts == 4;
        if (*at != '.' || parts == 4)
            return false;
        ++at;
    }
}

struct Board;

// One lookup, run by a thread of its own. Its fields other than done are
// written by the thread alone until done is set, and read by the caller only
// after it has seen done.
struct LookupJob : platform::ThreadJob {
    Board* board;
    const char* host;  // a copy in the board's block
    std::uint16_t port;
    std::atomic<bool> done;
    platform::Lookup found;
    platform::Ipv4Target address;
    std::int64_t lookup_ns;
};

// What the caller and its lookup threads share, in one heap block with the
// jobs and copies of the host names behind it. A lookup still running at
// its bound cannot be stopped, so the block is not the caller's to free: it
// is freed by whichever of the caller and the threads it started lets go of
// it last. In a run whose lookups all end in time that is the caller, before
// it returns; a thread given up on frees it when its lookup ends, or the
// process exits first.
struct Board {
    std::atomic<std::size_t> holders;
    std::atomic<std::size_t> finished;  // lookups done: a cheap check for the caller
    LookupJob* jobs;
};

void let_go(Board* board) noexcept
{
    if (board->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        std::free(board);
}

void run_lookup(platform::ThreadJob* thread) noexcept
{
    auto* const job = static_cast<LookupJob*>(thread);
    Board* const board = job->board;
    {
        // The thread starts the sockets library for itself, so that the
        // caller's clean-up cannot pull it from under a lookup given up on.
        const platform::Library library;
        const std::int64_t start = platform::monotonic_ns();
        job->found = library.ready()
                         ? platform::lookup_first_ipv4(job->host, job->port, job->address)
                         : platform::Lookup::failed;
        job->lookup_ns = platform::monotonic_ns() - start;
    }
    job->done.store(true, std::memory_order_release);
    board->finished.fetch_add(1, std::memory_order_release);
    let_go(board);
}

// Returns a new board with a job for each of the `count` targets, each
// naming a copy of its host, held by the caller alone; nullptr when there is
// no memory for it.
Board* new_board(const ProbeTarget* targets, std::size_t count)
{
    const std::size_t jobs_at =
        (sizeof(Board) + alignof(LookupJob) - 1) / alignof(LookupJob) * alignof(LookupJob);
    if (count > (SIZE_MAX / 2 - jobs_at) / sizeof(LookupJob))
        return nullptr;
    std::size_t size = jobs_at + count * sizeof(LookupJob);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = std::strlen(targets[i].host) + 1;
        if (length > SIZE_MAX / 2 - size)
            return nullptr;
        size += length;
    }
    auto* const block = static_cast<char*>(std::malloc(size));
    if (block == nullptr)
        return nullptr;
    auto* const board = new (block) Board;
    board->holders.store(1, std::memory_order_relaxed);
    board->finished.store(0, std::memory_order_relaxed);
    board->jobs = reinterpret_cast<LookupJob*>(block + jobs_at);
    char* text = block + jobs_at + count * sizeof(LookupJob);
    for (std::size_t i = 0; i < count; ++i) {
        auto* const job = new (&board->jobs[i]) LookupJob;
        job->run = run_lookup;
        job->board = board;
        const std::size_t length = std::strlen(targets[i].host) + 1;
        std::memcpy(text, targets[i].host, length);
        job->host = text;
        text += length;
        job->port = targets[i].port;
        job->done.store(false, std::memory_order_relaxed);
        job->found = platform::Lookup::failed;
        job->address = {};
        job->lookup_ns = 0;
    }
    return board;
}

enum class Stage : std::uint8_t { queued, looking_up, connecting, done };

// A target's state on the main thread, and its socket while it has one.
struct Slot {
    Stage stage;
    bool has_socket;
    std::int64_t lookup_start;
    std::int64_t connect_start;
    platform::Cause end_cause;  // what ended the attempt, once its end reading is taken
    alignas(platform::Socket) unsigned char socket[sizeof(platform::Socket)];

    platform::Socket& open_socket()
    {
        return *std::launder(reinterpret_cast<platform::Socket*>(socket));
    }
};

// One call of probe_connect_each: its bookkeeping, and the sockets it holds,
// every one of which its destructor closes.
class Run {
public:
    Run(const ProbeTarget* targets, std::size_t count, std::int32_t timeout_seconds,
        std::int32_t lookup_bound_seconds, ProbeWait wait, ProbeListResult* results) noexcept
        : targets_(targets), count_(count),
          timeout_ns_(static_cast<std::int64_t>(timeout_seconds) * kNsPerSecond),
          started_(platform::monotonic_ns()),
          lookup_deadline_(started_ +
                           static_cast<std::int64_t>(lookup_bound_seconds) * kNsPerSecond),
          or_failed_(wait == ProbeWait::writable_or_failed), results_(results),
          slots_(Block<Slot>(count)), waiting_(Block<const platform::Socket*>(count)),
          waiting_slot_(Block<std::size_t>(count)), became_ready_(Block<bool>(count)),
          waiter_(count), board_(new_board(targets, count))
    {
        for (std::size_t i = 0; i < count_; ++i)
            results_[i] = {{ProbeOutcome::failed, 0, 0}, ProbeReason::none, started_};
        if (slots_ == nullptr)
            return;
        for (std::size_t i = 0; i < count_; ++i) {
            slots_[i].stage = Stage::queued;
            slots_[i].has_socket = false;
            slots_[i].lookup_start = 0;
            slots_[i].connect_start = 0;
        }
    }

    ~Run()
    {
        if (slots_ != nullptr)
            for (std::size_t i = 0; i < count_; ++i)
                close_socket(i);
        if (board_ != nullptr)
            let_go(board_);
    }

    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Returns whether all the bookkeeping was had.
    bool prepared() const noexcept
    {
        return slots_ != nullptr && waiting_ != nullptr && waiting_slot_ != nullptr &&
               became_ready_ != nullptr && waiter_.ready() && board_ != nullptr;
    }

    // Reports every target failed with `reason`, none probed.
    void fail_all(ProbeReason reason) noexcept
    {
        for (std::size_t i = 0; i < count_; ++i)
            results_[i].reason = reason;
    }

    // Probes every target and writes each result.
    void go() noexcept
    {
        room_ = platform::raise_descriptor_room();
        for (;;) {
            collect_lookups();
            start_lookups();
            if (platform::monotonic_ns() >= lookup_deadline_)
                give_up_lookups();
            if (!lookups_pending() && connecting_ == 0)
                return;
            wait_for_sockets();
        }
    }

private:
    bool lookups_pending() const { return next_queued_ < count_ || lookups_running_ > 0; }

    // The descriptors kept free for the lookups' own sockets: those running,
    // and those given up on, which may still hold theirs.
    std::size_t kept_for_lookups(std::size_t more) const
    {
        return kDescriptorsPerLookup * (lookups_running_ + lookups_given_up_ + more);
    }

    void finish(std::size_t i, ProbeOutcome outcome, ProbeReason reason) noexcept
    {
        results_[i].result.outcome = outcome;
        results_[i].reason = reason;
        results_[i].finished_ns = platform::monotonic_ns();
        slots_[i].stage = Stage::done;
    }

    void close_socket(std::size_t i) noexcept
    {
        if (!slots_[i].has_socket)
            return;
        slots_[i].open_socket().~Socket();
        slots_[i].has_socket = false;
        --open_sockets_;
    }

    // Takes the end reading of the attempt on target i, whose connect
    // request was made, which `cause` ended.
    void read_end(std::size_t i, platform::Cause cause) noexcept
    {
        results_[i].result.attempt_ns = platform::monotonic_ns() - slots_[i].connect_start;
        slots_[i].end_cause = cause;
    }

    // Closes target i's socket once its end reading is taken, and reports
    // the attempt as its cause says.
    void close_attempt(std::size_t i) noexcept
    {
        if (slots_[i].stage == Stage::connecting)
            --connecting_;
        close_socket(i);
        finish(i, outcome_of(slots_[i].end_cause), ProbeReason::none);
    }

    // Ends the attempt on target i with `cause`: the end reading, then the
    // close, as probe_connect.
    void end_attempt(std::size_t i, platform::Cause cause) noexcept
    {
        read_end(i, cause);
        close_attempt(i);
    }

    // Target i's lookup found `address` (or not, as `found` says): its
    // connect request is made now.
    void lookup_ended(std::size_t i, platform::Lookup found,
                      const platform::Ipv4Target& address) noexcept
    {
        if (found != platform::Lookup::found) {
            finish(i,
                   found == platform::Lookup::not_found ? ProbeOutcome::not_resolved
                                                        : ProbeOutcome::failed,
                   ProbeReason::none);
            return;
        }
        if (open_sockets_ + 1 + kept_for_lookups(0) > room_) {
            finish(i, ProbeOutcome::failed, ProbeReason::no_descriptor);
            return;
        }
        Slot& slot = slots_[i];
        platform::Socket& socket = *new (slot.socket) platform::Socket;
        if (!socket.valid()) {
            const bool lacked = platform::socket_lacked_descriptor();
            socket.~Socket();
            finish(i, ProbeOutcome::failed,
                   lacked ? ProbeReason::no_descriptor : ProbeReason::none);
            return;
        }
        slot.has_socket = true;
        ++open_sockets_;
        socket.set_nonblocking();
        slot.connect_start = platform::monotonic_ns();
        const platform::Cause cause = socket.start_connect(address);
        if (cause != platform::Cause::none) {
            end_attempt(i, cause);
            return;
        }
        slot.stage = Stage::connecting;
        ++connecting_;
    }

    // Collects the lookups that have ended since last asked.
    void collect_lookups() noexcept
    {
        const std::size_t finished = board_->finished.load(std::memory_order_acquire);
        if (finished == finished_seen_)
            return;
        finished_seen_ = finished;
        for (std::size_t i = 0; i < count_; ++i) {
            const LookupJob& job = board_->jobs[i];
            if (slots_[i].stage != Stage::looking_up || !job.done.load(std::memory_order_acquire))
                continue;
            --lookups_running_;
            results_[i].result.lookup_ns = job.lookup_ns;
            lookup_ended(i, job.found, job.address);
        }
    }

    // Starts the lookups of the targets in the queue, in list order, as far
    // as the cap on those running and the descriptors allow.
    void start_lookups() noexcept
    {
        while (next_queued_ < count_ && platform::monotonic_ns() < lookup_deadline_) {
            const std::size_t i = next_queued_;
            Slot& slot = slots_[i];
            if (is_plain_ipv4(targets_[i].host)) {
                platform::Ipv4Target address{};
                const std::int64_t start = platform::monotonic_ns();
                const platform::Lookup found =
                    platform::lookup_first_ipv4(targets_[i].host, targets_[i].port, address);
                results_[i].result.lookup_ns = platform::monotonic_ns() - start;
                ++next_queued_;
                lookup_ended(i, found, address);
                continue;
            }
            if (lookups_running_ >= kMaxLookups)
                return;
            if (open_sockets_ + kept_for_lookups(1) > room_) {
                // Room comes back as sockets close; with none open and no
                // lookup running, it never will. A lookup still waiting for
                // room at the bound lacked a descriptor, not an answer.
                if (open_sockets_ > 0 || lookups_running_ > 0) {
                    lacked_room_ = true;
                    return;
                }
                ++next_queued_;
                finish(i, ProbeOutcome::failed, ProbeReason::no_descriptor);
                continue;
            }
            ++next_queued_;
            lacked_room_ = false;
            slot.stage = Stage::looking_up;
            slot.lookup_start = platform::monotonic_ns();
            board_->holders.fetch_add(1, std::memory_order_relaxed);
            if (!platform::start_thread(board_->jobs[i], kLookupStackBytes)) {
                // The caller's own hold keeps the count above zero.
                board_->holders.fetch_sub(1, std::memory_order_relaxed);
                finish(i, ProbeOutcome::failed, ProbeReason::no_thread);
                continue;
            }
            ++lookups_running_;
        }
    }

    // At the lookups' bound: every lookup still running or not yet started
    // is given up on.
    void give_up_lookups() noexcept
    {
        const std::int64_t now = platform::monotonic_ns();
        for (std::size_t i = 0; i < count_; ++i) {
            Slot& slot = slots_[i];
            if (slot.stage == Stage::looking_up) {
                --lookups_running_;
                ++lookups_given_up_;
                results_[i].result.lookup_ns = now - slot.lookup_start;
                finish(i, ProbeOutcome::not_resolved, ProbeReason::lookup_timed_out);
            } else if (slot.stage == Stage::queued && lacked_room_) {
                finish(i, ProbeOutcome::failed, ProbeReason::no_descriptor);
            } else if (slot.stage == Stage::queued) {
                finish(i, ProbeOutcome::not_resolved, ProbeReason::lookup_timed_out);
            }
        }
        next_queued_ = count_;
    }

    // Waits on every connect in progress until one is ready, the earliest of
    // their own limits passes, or (while lookups run) a slice ends; then ends
    // the attempts that are ready and those whose limit has passed.
    void wait_for_sockets() noexcept
    {
        std::size_t waiting = 0;
        std::int64_t now = platform::monotonic_ns();
        std::int64_t slice = INT64_MAX;
        for (std::size_t i = 0; i < count_; ++i) {
            if (slots_[i].stage != Stage::connecting)
                continue;
            waiting_[waiting] = &slots_[i].open_socket();
            waiting_slot_[waiting] = i;
            ++waiting;
            const std::int64_t left = slots_[i].connect_start + timeout_ns_ - now;
            slice = left < slice ? left : slice;
        }
        if (lookups_pending()) {
            slice = kSliceNs < slice ? kSliceNs : slice;
            const std::int64_t left = lookup_deadline_ - now;
            slice = left < slice ? left : slice;
        }
        // Whole milliseconds, rounded up, so that the wait never ends just
        // short of a limit and spins.
        const std::int64_t slice_ms = slice <= 0 ? 0 : (slice + kNsPerMs - 1) / kNsPerMs;
        const int ready = waiter_.wait(waiting_.get(), waiting, static_cast<std::int32_t>(slice_ms),
                                       or_failed_, became_ready_.get());
        // Every ready attempt's end reading is taken before any of their
        // sockets is closed: with many targets ready at once, the later ones'
        // readings would otherwise carry the closes of all before them. A
        // wait that failed ends every attempt it watched, as in probe_connect.
        for (std::size_t k = 0; k < waiting; ++k) {
            const std::size_t i = waiting_slot_[k];
            if (ready < 0)
                read_end(i, platform::Cause::other);
            else if (became_ready_[k])
                read_end(i, slots_[i].open_socket().pending_error());
        }
        for (std::size_t k = 0; k < waiting; ++k) {
            if (ready < 0 || became_ready_[k])
                close_attempt(waiting_slot_[k]);
        }
        now = platform::monotonic_ns();
        for (std::size_t k = 0; k < waiting; ++k) {
            const std::size_t i = waiting_slot_[k];
            if (slots_[i].stage == Stage::connecting &&
                now - slots_[i].connect_start >= timeout_ns_)
                end_attempt(i, platform::Cause::timed_out);
        }
    }

    const ProbeTarget* targets_;
    std::size_t count_;
    std::int64_t timeout_ns_;
    std::int64_t started_;
    std::int64_t lookup_deadline_;
    bool or_failed_;
    ProbeListResult* results_;
    Block<Slot> slots_;
    Block<const platform::Socket*> waiting_;
    Block<std::size_t> waiting_slot_;
    Block<bool> became_ready_;
    platform::SocketWaiter waiter_;
    Board* board_;
    std::size_t room_ = 0;
    std::size_t open_sockets_ = 0;
    std::size_t next_queued_ = 0;
    std::size_t lookups_running_ = 0;
    std::size_t lookups_given_up_ = 0;
    std::size_t finished_seen_ = 0;
    std::size_t connecting_ = 0;
    bool lacked_room_ = false;  // the queue's head last waited for descriptors
};

}  // namespace

void probe_connect_each(const ProbeTarget* targets, std::size_t count, std::int32_t timeout_seconds,
                        std::int32_t lookup_bound_seconds, ProbeWait wait,
                        ProbeListResult* results) noexcept
{
    // The library first, so that it is released last, after every socket.
    const platform::Library library;
    Run run(targets, count, timeout_seconds, lookup_bound_seconds, wait, results);
    if (!library.ready())
        return;
    if (!run.prepared()) {
        run.fail_all(ProbeReason::no_memory);
        return;
    }
    run.go();
}
