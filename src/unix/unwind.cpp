// The frame lookup that the statically linked unwinder asks glibc for.
//
// Throwing walks the stack with GCC's unwinder, linked in so that starting
// the program loads no library but the C library. Built against glibc 2.35
// or later, that unwinder finds a frame's unwind table by calling
// _dl_find_object, which older C libraries lack, and the program would then
// refuse to start below glibc 2.35. This definition answers that call from
// the loaded objects' program headers instead, through dl_iterate_phdr,
// which every glibc has. It is hidden, so it serves only this program's own
// unwinder: a shared library's call still reaches glibc's.

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <cstdint>

namespace {

struct Search {
    std::uintptr_t address;
    dl_find_object* result;
    bool found;
};

// dl_iterate_phdr's callback. Returns 1, having filled in the result, when
// the object holds the address in one of its loaded segments; 0 otherwise,
// to go on to the next object.
int find_in(dl_phdr_info* info, std::size_t /*size*/, void* data) noexcept
{
    Search& search = *static_cast<Search*>(data);
    std::uintptr_t low = UINTPTR_MAX;
    std::uintptr_t high = 0;
    std::uintptr_t eh_frame = 0;
    bool inside = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD) {
            const std::uintptr_t end = start + segment.p_memsz;
            low = start < low ? start : low;
            high = end > high ? end : high;
            inside = inside || (search.address >= start && search.address < end);
        } else if (segment.p_type == PT_GNU_EH_FRAME) {
            eh_frame = start;
        }
    }
    if (!inside)
        return 0;
    *search.result = {};
    // NOLINTBEGIN(performance-no-int-to-ptr): the loader reports addresses as integers.
    search.result->dlfo_map_start = reinterpret_cast<void*>(low);
    search.result->dlfo_map_end = reinterpret_cast<void*>(high);
    search.result->dlfo_eh_frame = reinterpret_cast<void*>(eh_frame);
    // NOLINTEND(performance-no-int-to-ptr)
    search.found = true;
    return 1;
}

}  // namespace

// Returns 0 with `result` describing the loaded object that holds `address`
// (its mapping and its unwind table, the PT_GNU_EH_FRAME segment, or null
// when it has none); -1 when no loaded object holds it. The declaration is
// <dlfcn.h>'s, so the layout of the result is the headers' own.
// NOLINTBEGIN(bugprone-reserved-identifier): the name the unwinder calls.
extern "C" __attribute__((visibility("hidden"))) int
_dl_find_object(void* address, dl_find_object* result) noexcept
{
    Search search{reinterpret_cast<std::uintptr_t>(address), result, false};
    dl_iterate_phdr(find_in, &search);
    return search.found ? 0 : -1;
}
// NOLINTEND(bugprone-reserved-identifier)
