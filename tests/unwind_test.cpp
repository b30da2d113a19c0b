// The frame lookup that the program's statically linked unwinder calls
// (src/unix/unwind.cpp), linked here the way the program links it. The
// program tests see a lookup that finds nothing (the unwinder aborts on a
// rejected port), but only the one path through main; here the lookup is
// held against glibc's own, where glibc has one, and a throw must reach its
// catch through frames with destructors.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace {

// The glibc loader's lookup, or nullptr before glibc 2.35. The program's own
// definition is hidden, so dlsym finds the loader's.
using FindObject = int (*)(void*, dl_find_object*);
FindObject glibc_find_object()
{
    return reinterpret_cast<FindObject>(dlsym(RTLD_DEFAULT, "_dl_find_object"));
}

int in_this_program() { return 1; }

struct AddressRow {
    const char* name;
    void* (*address)();
    bool found;
};

void PrintTo(const AddressRow& row, std::ostream* os) { *os << row.name; }

class FindObjectTable : public testing::TestWithParam<AddressRow> {};

TEST_P(FindObjectTable, AgreesWithTheLoader)
{
    const AddressRow& row = GetParam();
    void* const address = row.address();
    dl_find_object ours{};
    const int status = _dl_find_object(address, &ours);
    ASSERT_EQ(status, row.found ? 0 : -1);
    if (!row.found)
        return;
    EXPECT_LE(ours.dlfo_map_start, address);
    EXPECT_GT(ours.dlfo_map_end, address);
    EXPECT_NE(ours.dlfo_eh_frame, nullptr) << "no unwind table found";

    const FindObject loader = glibc_find_object();
    if (loader == nullptr)
        GTEST_SKIP() << "this glibc has no _dl_find_object to compare with";
    dl_find_object theirs{};
    ASSERT_EQ(loader(address, &theirs), 0);
    // The unwind table is what the unwinder reads. The mapping's bounds
    // need only hold the address: glibc's own differ between its builds
    // (on arm64 its main program ends with its code, not its data).
    EXPECT_EQ(ours.dlfo_eh_frame, theirs.dlfo_eh_frame);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, FindObjectTable, testing::Values(
    AddressRow{"this_program", [] { return reinterpret_cast<void*>(&in_this_program); }, true},
    AddressRow{"the_c_library", [] { return dlsym(RTLD_DEFAULT, "getaddrinfo"); }, true},
    AddressRow{"the_stack", [] { return __builtin_frame_address(0); }, false},
    AddressRow{"null", [] { return static_cast<void*>(nullptr); }, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Counts its own destruction, which unwinding must run on the way out.
class Counted {
public:
    explicit Counted(int& count) : count_(count) {}
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    ~Counted() { ++count_; }

private:
    int& count_;
};

[[noreturn]] void throw_from_depth(int depth, int& destroyed)
{
    const Counted guard(destroyed);
    if (depth == 0)
        throw std::out_of_range("port out of range");
    throw_from_depth(depth - 1, destroyed);
}

TEST(Unwind, ReachesTheCatchThroughFramesWithDestructors)
{
    int destroyed = 0;
    EXPECT_THROW(throw_from_depth(3, destroyed), std::out_of_range);
    EXPECT_EQ(destroyed, 4);
}

}  // namespace
