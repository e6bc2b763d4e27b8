// The keys typed at the prompt, read from the terminal for the line editor:
// one character of the locale at a time, a multibyte one whole; the cursor
// keys' escape sequences as the Emacs control keys that do the same
// (Ctrl-B, Ctrl-F, Ctrl-P, Ctrl-N, Ctrl-A, Ctrl-E), so that they also end an
// incremental search and then move, as any other key that is not a
// character does; and, while waiting for a key, Ctrl-C and the changes of
// the terminal's size.
#ifndef KELP_HOST_KEYS_H
#define KELP_HOST_KEYS_H

namespace kelp {

// What read_key answers besides a key.
enum : int {
    key_end = -1,         // the end of the input, or an error reading it
    key_interrupted = -2, // Ctrl-C (interrupt_fd became readable)
    key_resized = -3,     // the terminal's size changed (resize_fd, drained)
};

// The next key typed on `fd`: a character's code (wchar_t) or a control
// key's. While it waits for one, a readable `interrupt_fd` ends the wait
// with key_interrupted, and a readable `resize_fd` with key_resized. Bytes
// read ahead (after an escape, the rest of a sequence that is not a cursor
// key's) come as the next keys.
int read_key(int fd, int interrupt_fd, int resize_fd);

// Forgets the bytes read ahead: what was typed before a Ctrl-C.
void drop_read_ahead();

} // namespace kelp

#endif
