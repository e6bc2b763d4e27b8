#include "private-code.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace kelp {

namespace {

// A range of pages that an object maps from its file, and the protections
// it has once loaded.
struct Pages {
    uintptr_t start, end;
    int protection;
    bool relro; // a part of a writable range, read-only after relocation
};

int protection_of(ElfW(Word) flags)
{
    return ((flags & PF_R) != 0 ? PROT_READ : 0) | ((flags & PF_W) != 0 ? PROT_WRITE : 0) |
           ((flags & PF_X) != 0 ? PROT_EXEC : 0);
}

struct Walk {
    const std::vector<const void *> *known;
    std::vector<const void *> *found;
    std::vector<Pages> *pages;
    uintptr_t page_size;
};

int visit(dl_phdr_info *info, size_t, void *data)
{
    Walk &walk = *static_cast<Walk *>(data);
    walk.found->push_back(info->dlpi_phdr);
    if (walk.known == nullptr ||
        std::find(walk.known->begin(), walk.known->end(), info->dlpi_phdr) != walk.known->end())
        return 0;
    uintptr_t const mask = ~(walk.page_size - 1);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        uintptr_t const at = info->dlpi_addr + header.p_vaddr;
        if (header.p_type == PT_LOAD && header.p_filesz != 0) {
            walk.pages->push_back({at & mask, (at + header.p_filesz + walk.page_size - 1) & mask,
                                   protection_of(header.p_flags), false});
        } else if (header.p_type == PT_GNU_RELRO) {
            // Made read-only by the loader after its relocations, whole
            // pages only.
            uintptr_t const end = (at + header.p_memsz) & mask;
            if ((at & mask) < end)
                walk.pages->push_back({at & mask, end, PROT_READ, true});
        }
    }
    return 0;
}

// Writes the first byte of each page from start to end back in place. A
// write to a page of a private file mapping gives the process a copy of its
// own (copy on write): later writes to the file, or to its pages in the
// page cache, no longer reach it. The bytes are the object's, whatever the
// address sanitizer thinks of them (a page may start in the red zone it
// keeps around a constant).
__attribute__((no_sanitize("address"))) void write_each_page(uintptr_t start, uintptr_t end,
                                                             uintptr_t page_size)
{
    for (uintptr_t page = start; page < end; page += page_size) {
        volatile char *const byte = reinterpret_cast<volatile char *>(page);
        *byte = *byte;
    }
}

std::vector<const void *> objects_now(const std::vector<const void *> *known,
                                      std::vector<Pages> *pages)
{
    std::vector<const void *> found;
    Walk walk{known, &found, pages, static_cast<uintptr_t>(sysconf(_SC_PAGESIZE))};
    dl_iterate_phdr(visit, &walk);
    return found;
}

} // namespace

LoadedObjects::LoadedObjects() : objects_(objects_now(nullptr, nullptr)) {}

bool LoadedObjects::copy_newer_ones() const
{
    std::vector<Pages> pages;
    objects_now(&objects_, &pages);
    // The read-only parts after the writable ranges they are in.
    std::stable_partition(pages.begin(), pages.end(), [](const Pages &p) { return !p.relro; });
    long const page_size = sysconf(_SC_PAGESIZE);
    for (const Pages &range : pages) {
        if (range.end <= range.start)
            continue;
        void *const start = reinterpret_cast<void *>(range.start);
        size_t const length = range.end - range.start;
        if (mprotect(start, length, PROT_READ | PROT_WRITE) != 0)
            return false;
        write_each_page(range.start, range.end, static_cast<uintptr_t>(page_size));
        if (mprotect(start, length, range.protection) != 0)
            return false;
    }
    return true;
}

} // namespace kelp
