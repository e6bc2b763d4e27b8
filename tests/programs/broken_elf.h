/* An x86-64 executable that the kernel gives up on past the point of no
 * return: its one loadable segment has more bytes in the file than in
 * memory, which is found only once the old program is gone, so the exec
 * ends the process with SIGSEGV instead of failing. */
#ifndef TEST_PROGRAMS_BROKEN_ELF_H
#define TEST_PROGRAMS_BROKEN_ELF_H

#include <elf.h>
#include <string.h>
#include <unistd.h>

enum { broken_elf_size = 4096 };

/* Writes the executable to fd; 0 on success. */
static int write_broken_elf(int fd)
{
    static unsigned char image[broken_elf_size];
    memset(image, 0, sizeof image);
    Elf64_Ehdr *h = (Elf64_Ehdr *)image;
    Elf64_Phdr *p = (Elf64_Phdr *)(image + sizeof *h);
    memcpy(h->e_ident, ELFMAG, SELFMAG);
    h->e_ident[EI_CLASS] = ELFCLASS64;
    h->e_ident[EI_DATA] = ELFDATA2LSB;
    h->e_ident[EI_VERSION] = EV_CURRENT;
    h->e_type = ET_EXEC;
    h->e_machine = EM_X86_64;
    h->e_version = EV_CURRENT;
    h->e_entry = 0x400000 + sizeof *h + sizeof *p;
    h->e_phoff = sizeof *h;
    h->e_ehsize = sizeof *h;
    h->e_phentsize = sizeof *p;
    h->e_phnum = 1;
    p->p_type = PT_LOAD;
    p->p_flags = PF_R | PF_X;
    p->p_vaddr = p->p_paddr = 0x400000;
    p->p_filesz = sizeof image;
    p->p_memsz = 256; /* less than the file holds */
    p->p_align = 4096;
    return write(fd, image, sizeof image) == (ssize_t)sizeof image ? 0 : -1;
}

#endif
