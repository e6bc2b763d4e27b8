// Reading the shell's commands from standard input.
#ifndef KELP_HOST_INPUT_H
#define KELP_HOST_INPUT_H

#include <sys/types.h>

#include <string>

#include "shell.h"

namespace kelp {

// Runs the lines read from standard input up to its end or `exit`. A file
// (or a block device) is read through a description of the shell's own (see
// ScriptInput); anything else one byte at a time, so that a program the
// shell runs finds the rest of the input where the shell stopped, whatever
// the program did to the descriptor's flags (O_NONBLOCK). False, with the
// reason reported, when the input could not be read to its end.
bool run_standard_input(kelp_shell &shell);

// The commands of a file on standard input. The programs the shell runs
// share standard input's description, and with it its offset and flags:
// whatever one of them does there (moves the offset, reads ahead, sets
// O_NONBLOCK or O_DIRECT), the shell reads its lines from a description of
// its own (the file opened again through /proc/self/fd/0), at a position it
// keeps itself. Where the file cannot be opened again, or standard input is
// open for writing (so that a program could write over the lines to come),
// the file is read whole at the start.
class ScriptInput {
public:
    ScriptInput() = default;
    ~ScriptInput();
    ScriptInput(const ScriptInput &) = delete;
    ScriptInput &operator=(const ScriptInput &) = delete;

    // Starts at standard input's offset. False, with errno set, when the
    // file cannot be read.
    bool open();
    // The next line, without its newline; false at the end of the file (or
    // on an error: errno is then not 0).
    bool next_line(std::string &line);
    // The offset of the next line in the file.
    off_t position() const { return next_; }
    // Goes on from `offset` (where a program the shell ran itself left
    // standard input's offset, as in sh).
    void move_to(off_t offset);
    // Gives standard input's description the status flags it had at the
    // start (O_NONBLOCK, O_APPEND, O_DIRECT...), whatever a program set.
    void restore_flags() const;

private:
    // Reads more of the file after what the buffer holds; false at its end.
    bool read_more();

    int fd_ = -1;           // the shell's own description; -1: all in buffer_
    int flags_ = -1;        // standard input's status flags at the start
    off_t next_ = 0;        // offset of the next line
    off_t buffer_at_ = 0;   // offset of buffer_'s first byte
    std::string buffer_;
};

// Before a command in the foreground, where the commands come from a file on
// standard input: standard input's offset is put right after the line being
// run, as a program there finds it in sh, and its flags back as they were.
void hand_input_to_command(kelp_shell &shell);

// After a command in the foreground whose standard input was a program the
// shell ran itself (no plug-in's): the shell goes on from where it left the
// shared offset, as in sh. After a plug-in's command it does not: there the
// offset is the sandboxed program's to move, and the shell's next line stays
// where it was.
void take_input_back(kelp_shell &shell);

} // namespace kelp

#endif
