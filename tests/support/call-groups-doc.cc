/*
 * Renders the table from sandbox::call_groups() as Markdown list items or man page entries, and
 * splices the result into a document between two marker lines. The search and the splice both take
 * the markers' text from the same two functions, so after a change there, documents with the old
 * markers are no longer recognised. with_section_written lets section_between_markers establish
 * that both markers exist before it computes offsets. All of it works on strings and leaves the
 * files to the caller.
 */
#include "call-groups-doc.h"

#include <ctype.h>

#include <sstream>
#include <vector>

#include "rules/call-groups.h"

namespace testing_support {

namespace {

constexpr size_t line_width = 78;

// `lead`'s words, then the group's calls joined by ", " (each written by
// `word`), in lines of at most line_width characters where the words allow,
// each line after the first starting with `indent`.
std::string wrapped(const std::string &lead, const std::string &indent,
                    const sandbox::CallGroup &group, std::string (*word)(const char *))
{
    // The lead is split at white space so that its words wrap like the calls; runs of spaces in it
    // collapse to one.
    std::vector<std::string> pieces;
    std::istringstream words(lead);
    for (std::string w; words >> w;)
        pieces.push_back(w);
    // The comma or full stop joins the name before any measuring, so it counts towards the width
    // and cannot start a line.
    for (size_t i = 0; i < group.calls.size(); ++i)
        pieces.push_back(word(group.calls[i].name) + (i + 1 < group.calls.size() ? "," : "."));
    std::string out, line;
    for (const std::string &piece : pieces) {
        // Below, the 1 is the joining space: a line of 70 takes a piece of 7 (78 in all) but not
        // one of 8. A piece longer than the width still gets a line to itself.
        if (line.empty()) {
            line += piece;
        } else if (line.size() + 1 + piece.size() > line_width) {
            out += line + "\n";
            line = indent + piece;
        } else {
            line += " " + piece;
        }
    }
    return out + line + "\n";
}

std::string as_code(const char *name)
{
    return std::string("`") + name + "`";
}

// Not hyphenated where a line breaks: a call's name is typed whole.
std::string unhyphenated(const char *name)
{
    return std::string("\\%") + name;
}

// A hyphen in a man page's text is written \- (a minus, as on a command line).
std::string man_escaped(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

} // namespace

std::string call_groups_begin(DocFormat format)
{
    return format == DocFormat::man
               ? ".\\\" The groups' calls: written from plugin/call-groups.cc by \"make docs\".\n"
               : "<!-- The groups' calls: written from plugin/call-groups.cc by `make docs`. -->\n";
}

std::string call_groups_end(DocFormat format)
{
    return format == DocFormat::man ? ".\\\" End of the groups' calls.\n"
                                    : "<!-- End of the groups' calls. -->\n";
}

std::string call_groups_section(DocFormat format)
{
    std::string out;
    for (const sandbox::CallGroup &group : sandbox::call_groups()) {
        if (format == DocFormat::man) {
            std::string what = group.what;
            // toupper takes unsigned char values or EOF, so a negative char must be converted
            // first.
            what[0] = static_cast<char>(toupper(static_cast<unsigned char>(what[0])));
            out += ".TP\n.B " + man_escaped(group.name) + "\n";
            // No indent here: .TP has the formatter indent the body, and a leading space in roff
            // would force a line break.
            out += wrapped(man_escaped(what) + ":", "", group, unhyphenated);
        } else {
            out += wrapped(std::string("- `") + group.name + "` (" + group.what + "):", "  ",
                           group, as_code);
        }
    }
    return out;
}

DocFormat doc_format_of(const std::string &path)
{
    // The size test makes a file named just ".1" markdown.
    return path.size() > 2 && path.compare(path.size() - 2, 2, ".1") == 0 ? DocFormat::man
                                                                          : DocFormat::markdown;
}

bool section_between_markers(const std::string &text, DocFormat format, std::string *section)
{
    std::string const begin = call_groups_begin(format), end = call_groups_end(format);
    size_t const from = text.find(begin);
    if (from == std::string::npos)
        return false;
    // Starting after the begin marker skips an end marker that stands before it.
    size_t const to = text.find(end, from + begin.size());
    if (to == std::string::npos)
        return false;
    *section = text.substr(from + begin.size(), to - from - begin.size());
    return true;
}

bool with_section_written(const std::string &text, DocFormat format, std::string *result)
{
    std::string old;
    if (!section_between_markers(text, format, &old))
        return false;
    // The offset just past the begin marker; adding old.size() lands on the end marker, so both
    // markers survive.
    size_t const at = text.find(call_groups_begin(format)) + call_groups_begin(format).size();
    *result = text.substr(0, at) + call_groups_section(format) + text.substr(at + old.size());
    return true;
}

} // namespace testing_support
