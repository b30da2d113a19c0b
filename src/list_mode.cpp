// quelvix-probe's list mode: the arguments read into targets, the probe run
// on all of them at once, and the one line that says how each ended.

#include "list_mode.h"

#include "arguments.h"
#include "command_line.h"
#include "list_report.h"
#include "probe/block.h"
#include "probe/probe.h"
#include "target_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace quelvix {
namespace {

constexpr char kListUsageLine[] = "Usage: quelvix-probe --list <seconds> <list>...\n";
constexpr char kBadSecondsLine[] = "quelvix-probe: SECONDS is not a whole number from 1 to 30\n";
constexpr char kNoArgumentsLine[] = "quelvix-probe: the arguments could not be read\n";
constexpr char kOutOfMemoryLine[] = "quelvix-probe: out of memory\n";

// The first LIST among the arguments.
constexpr int kFirstList = 3;

// One entry of the lists, as read.
struct Entry {
    std::string_view text;  // as written
    std::string_view name;  // canonical host:port, when valid
    const char* host;       // the host alone, terminated, when valid
    std::uint16_t port;
    bool valid;
    bool first;  // no entry before it reads the same (its name, or its text)
};

bool same(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Everything the run reads and writes, its memory released on every return.
class ListRun {
public:
    explicit ListRun(const platform::Arguments& args) noexcept : args_(args) {}

    // Reads every entry of every LIST. Returns false when there was no
    // memory for them.
    bool read() noexcept
    {
        std::size_t texts = 0;
        for (int i = kFirstList; i < args_.count; ++i) {
            const std::string_view list = args_.values[i];
            std::size_t at = 0;
            for (std::string_view entry = next_target_entry(list, at); !entry.empty();
                 entry = next_target_entry(list, at)) {
                ++entry_count_;
                texts += entry.size() + 1;
            }
        }
        entries_ = Block<Entry>(entry_count_);
        // Each valid entry's canonical name and its host alone, each no
        // longer than the entry.
        storage_ = Block<char>(2 * texts);
        if (entries_ == nullptr || storage_ == nullptr)
            return false;
        char* text = storage_.get();
        std::size_t n = 0;
        for (int i = kFirstList; i < args_.count; ++i) {
            const std::string_view list = args_.values[i];
            std::size_t at = 0;
            for (std::string_view entry = next_target_entry(list, at); !entry.empty();
                 entry = next_target_entry(list, at)) {
                Entry& e = entries_[n++];
                e = {entry, {}, nullptr, 0, false, true};
                const TargetReading reading = read_target_entry(entry, text);
                if (!reading.valid)
                    continue;
                const std::size_t length = std::strlen(text);
                e.valid = true;
                e.name = std::string_view(text, length);
                e.port = reading.port;
                char* const host = text + length + 1;
                std::memcpy(host, text, reading.host_length);
                host[reading.host_length] = '\0';
                e.host = host;
                text = host + reading.host_length + 1;
            }
        }
        // A target named twice is probed once, where it first appears; an
        // invalid text given twice is named once. The second reading found
        // what the first counted, so each entry was written above.
        entry_count_ = n;
        for (std::size_t a = 0; a < entry_count_; ++a) {
            Entry& e = entries_[a];
            for (std::size_t b = 0; b < a && e.first; ++b) {
                const Entry& before = entries_[b];
                if (before.valid == e.valid &&
                    same(e.valid ? before.name : before.text, e.valid ? e.name : e.text))
                    e.first = false;
            }
            if (e.first)
                ++(e.valid ? target_count_ : invalid_count_);
        }
        return true;
    }

    // Probes the targets and writes the line into `out`. Returns false when
    // there was no memory for the run.
    bool probe(std::int32_t seconds, std::int64_t started_ns, GrowingText& out) noexcept
    {
        const Block<ProbeTarget> targets = Block<ProbeTarget>(target_count_);
        const Block<ProbeListResult> results = Block<ProbeListResult>(target_count_);
        const Block<ListedTarget> listed = Block<ListedTarget>(target_count_);
        const Block<std::string_view> invalid = Block<std::string_view>(invalid_count_);
        if (targets == nullptr || results == nullptr || listed == nullptr || invalid == nullptr)
            return false;
        std::size_t t = 0;
        std::size_t v = 0;
        for (std::size_t i = 0; i < entry_count_; ++i) {
            const Entry& e = entries_[i];
            if (!e.first)
                continue;
            if (e.valid)
                targets[t++] = {e.host, e.port};
            else
                invalid[v++] = e.text;
        }

        // The lookups are bounded by the wait itself: a name that takes
        // longer to resolve than a handshake may take is as good as none.
        probe_connect_each(targets.get(), target_count_, seconds, seconds,
                           ProbeWait::writable_or_failed, results.get());
        t = 0;
        for (std::size_t i = 0; i < entry_count_; ++i) {
            const Entry& e = entries_[i];
            if (!e.valid || !e.first)
                continue;
            // The probe's own bookkeeping ran short: nothing was probed.
            if (results[t].reason == ProbeReason::no_memory)
                return false;
            listed[t] = {e.name, results[t]};
            ++t;
        }
        format_list_report(listed.get(), target_count_, invalid.get(), invalid_count_, started_ns,
                           probe_clock_ns() - started_ns, out);
        return !out.failed();
    }

private:
    const platform::Arguments& args_;
    Block<Entry> entries_;
    Block<char> storage_;
    std::size_t entry_count_ = 0;
    std::size_t target_count_ = 0;
    std::size_t invalid_count_ = 0;
};

}  // namespace

int run_list(int argc, char* argv[], std::int64_t started_ns) noexcept
{
    // Only the entries' text is read here, and a valid one is ASCII, which
    // every encoding writes alike; UTF-8 names any other text in the line.
    platform::Arguments args{};
    if (!platform::utf8_arguments(argc, argv, args)) {
        std::fputs(kNoArgumentsLine, stdout);
        return 1;
    }
    if (args.count < kFirstList + 1) {
        std::fputs(kListUsageLine, stdout);
        return 1;
    }
    const std::int32_t seconds = parse_wait_seconds(args.values[2]);
    if (seconds == 0) {
        std::fputs(kBadSecondsLine, stdout);
        return 1;
    }

    ListRun run(args);
    GrowingText out;
    if (!run.read() || !run.probe(seconds, started_ns, out)) {
        std::fputs(kOutOfMemoryLine, stdout);
        return 1;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace quelvix
