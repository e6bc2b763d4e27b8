// The history of the lines typed at the prompt, kept in ~/.kelp_history
// across sessions. Sessions that run at the same time keep each other's
// lines: each one adds its own to what the file holds when it saves, and
// the file is replaced whole or not at all.
#ifndef KELP_HOST_HISTORY_H
#define KELP_HOST_HISTORY_H

#include <string>
#include <vector>

#include "line-editor.h"

namespace kelp {

class HistoryFile {
public:
    // The lines the file keeps, the newest ones.
    static constexpr int kept_lines = 1000;

    // `path` empty: no file, the history lasts as long as the session.
    HistoryFile(const LineEditor &editor, std::string path);
    // Saves the lines not saved yet, if any (the file was locked).
    ~HistoryFile();
    HistoryFile(const HistoryFile &) = delete;
    HistoryFile &operator=(const HistoryFile &) = delete;

    // Puts the file's lines in the prompt's history, and answers them,
    // oldest first, as `history` lists them.
    std::vector<std::string> load();
    // Adds a line typed at the prompt to the prompt's history and saves it.
    void add(const std::string &line);

private:
    // Adds the lines not saved yet to the file; false, with errno set, when
    // it could not (it stayed locked by another process for longer than a
    // short wait, say), and then the file is as it was.
    bool save();
    // Says on standard error, with errno's text, that the file could not be
    // saved.
    void report();

    const LineEditor &editor_;
    std::string path_;
    std::vector<std::string> unsaved_;
    bool reported_ = false;
};

} // namespace kelp

#endif
