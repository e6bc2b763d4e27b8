// call_groups_doc FILE...: writes the groups' calls from the plug-in's table
// into each file, between its markers (README.md, man/kelp-sandbox.1).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "call-groups-doc.h"

int main(int argc, char **argv)
{
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string const path = argv[i];
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::string written;
        // The stream tests false when the file could not be opened, so an unreadable path and one
        // without markers take the same branch. The loop goes on to the next file, and status
        // stays 1.
        if (!in || !testing_support::with_section_written(
                       text.str(), testing_support::doc_format_of(path), &written)) {
            std::fprintf(stderr, "call_groups_doc: %s: cannot be read, or has no markers\n",
                         path.c_str());
            status = 1;
            continue;
        }
        // A file that is up to date is not rewritten and keeps its modification time.
        if (written == text.str())
            continue;
        std::ofstream out(path, std::ios::trunc);
        out << written;
        // Flushing here brings a failed write to light before success is reported.
        if (!out.flush()) {
            std::fprintf(stderr, "call_groups_doc: %s: cannot be written\n", path.c_str());
            status = 1;
            continue;
        }
        std::printf("%s: the groups' calls written\n", path.c_str());
    }
    return status;
}
