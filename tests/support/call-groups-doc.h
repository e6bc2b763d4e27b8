// The manuals' lists of the groups' calls, written from the plug-in's own
// table, and the sections of README.md and man/kelp-sandbox.1 that hold them.
#ifndef TEST_SUPPORT_CALL_GROUPS_DOC_H
#define TEST_SUPPORT_CALL_GROUPS_DOC_H

#include <string>

namespace testing_support {

enum class DocFormat { markdown, man };

// The lines between the two markers: every group with its calls.
std::string call_groups_section(DocFormat format);

// The markers' lines, each with its newline.
std::string call_groups_begin(DocFormat format);
std::string call_groups_end(DocFormat format);

// The format of a file by its name: man for *.1, markdown otherwise.
DocFormat doc_format_of(const std::string &path);

// What lies between the markers in `text`; false when they are missing.
bool section_between_markers(const std::string &text, DocFormat format, std::string *section);

// `text` with its section replaced by the one written from the table; false
// when the markers are missing.
bool with_section_written(const std::string &text, DocFormat format, std::string *result);

} // namespace testing_support

#endif
