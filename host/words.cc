/*
 * Turns the text of a command line into lists of pipelines of simple commands with their words and
 * redirections. parse_line makes a Parser for one pass: run reads the text from left to right, add
 * builds the current word, and end_word, end_simple, end_pipeline and end_list each close one
 * level and hand it to the next one out. A here-document's body is read when the newline after its
 * operator comes, and put into its redirection only at the end. An error found while a word closes
 * waits in error_ until run looks at it.
 */
#include "words.h"

#include <cctype>

namespace kelp {

std::string Word::text() const
{
    std::string result;
    for (const WordPart &part : parts)
        result += part.text;
    return result;
}

// An empty quoted part counts too, so '' is quoted. end_word relies on this to clear expand_body
// for a delimiter written as 'E' or \E.
bool Word::quoted() const
{
    for (const WordPart &part : parts) {
        if (part.quoting != WordPart::unquoted)
            return true;
    }
    return false;
}

namespace {

bool is_blank(char c)
{
    // A carriage return is a blank, so a line that ends in \r\n leaves no stray character in its
    // last word.
    return c == ' ' || c == '\t' || c == '\r';
}

bool is_operator(char c)
{
    // The newline belongs here so that run refuses a redirection whose line ends before its
    // target.
    return c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '\n';
}

// Trims the blanks and newlines at both ends.
std::string trimmed(const std::string &text)
{
    size_t start = 0, end = text.size();
    while (start < end && (is_blank(text[start]) || text[start] == '\n'))
        ++start;
    while (end > start && (is_blank(text[end - 1]) || text[end - 1] == '\n'))
        --end;
    return text.substr(start, end - start);
}

// Good for one run: result_ is moved out at the end and nothing resets the other members. The text
// is held by reference and must outlive the parser.
class Parser {
public:
    Parser(const std::string &text, bool at_end) : s_(text), n_(text.size()), at_end_(at_end) {}

    ParsedLine run();

private:
    // The parts of one character or more, in the order read.
    void add(WordPart::Quoting quoting, const std::string &text);
    void end_word();
    bool end_simple();
    // Ends the pipeline before `at`, or the and-or list too (`list`).
    void end_pipeline(size_t at);
    void end_list(size_t at, bool background);
    // The text of the command that runs from `start` to `at`, without a
    // comment at its end.
    std::string text_between(size_t start, size_t at) const;
    std::string near(size_t at) const;
    // Reads the bodies of the here-documents whose operators came before
    // the newline at `at`; the position after them, or npos when the text
    // ends first and more may come.
    size_t read_bodies(size_t at);
    void fill_bodies();

    ParsedLine fail(const std::string &message)
    {
        // A fresh result, so that the commands read before the error do not go out with it.
        ParsedLine failed;
        failed.error = message;
        return failed;
    }
    ParsedLine incomplete()
    {
        ParsedLine more;
        more.incomplete = true;
        return more;
    }

    const std::string &s_;
    size_t const n_;
    bool const at_end_;

    ParsedLine result_;
    AndOrList list_;
    ParsedCommand pipeline_;
    SimpleCommand simple_;
    Word word_;
    bool in_word_ = false;       // a word has begun, even an empty quoted one
    bool word_is_digit_ = false; // the word so far is one unquoted digit
    // A redirection waiting for its target: the next word.
    bool want_target_ = false;
    Redirection pending_{Redirection::output, 1, "", {}, false};
    bool strip_tabs_ = false;    // the pending one is <<-
    // After `|`, `&&` or `||`: a command must follow, on this line or the
    // next.
    bool need_command_ = false;
    bool next_or_ = false; // the operator before the next pipeline is ||
    // Offsets in s_ where the text of the current list and pipeline begins. After && or || only
    // pipeline_start_ moves, so that the list's text still covers all its pipelines.
    size_t list_start_ = 0, pipeline_start_ = 0;
    size_t comment_ = std::string::npos; // where the last comment began

    struct HereDocument {
        std::string delimiter;
        bool strip_tabs;
    };
    std::vector<HereDocument> here_documents_; // in the order of their operators
    std::vector<std::string> bodies_;          // those read so far, in that order
    const HereDocument *awaited_ = nullptr;    // the one whose body the text ends in
    std::string error_;
};

void Parser::add(WordPart::Quoting quoting, const std::string &text)
{
    // True only while the word is that one character: for 12 the second call finds in_word_ set
    // and clears it. It must be worked out before in_word_ is set below.
    word_is_digit_ = !in_word_ && quoting == WordPart::unquoted && text.size() == 1 &&
                     std::isdigit(static_cast<unsigned char>(text[0]));
    in_word_ = true;
    // Neighbouring pieces of the same quoting share a part, and a change starts a new one: a\$b
    // becomes an unquoted a, a literal $ and an unquoted b.
    if (!word_.parts.empty() && word_.parts.back().quoting == quoting)
        word_.parts.back().text += text;
    else
        word_.parts.push_back({quoting, text});
}

// Whether every ${ in double quotes has its } there.
bool braces_closed(const Word &word)
{
    for (const WordPart &part : word.parts) {
        if (part.quoting != WordPart::double_quoted)
            continue;
        // The last ${ is enough to look at: a } after it also follows the earlier ones in this
        // part. A } in a later part does not count.
        size_t const open = part.text.rfind("${");
        if (open != std::string::npos && part.text.find('}', open) == std::string::npos)
            return false;
    }
    return true;
}

void Parser::end_word()
{
    if (in_word_ && !braces_closed(word_))
        error_ = "syntax error: missing '}'";
    if (in_word_) {
        if (want_target_) {
            pending_.word = word_;
            // For a here-document this is the delimiter with its quotes removed, until fill_bodies
            // puts the body in its place.
            pending_.target = word_.text();
            // As for the descriptor redirected, one digit: the shell's
            // own descriptors, from 10 on, are out of reach.
            const std::string &target = pending_.target;
            if (pending_.kind == Redirection::duplicate && target != "-" &&
                (target.size() != 1 || !std::isdigit(static_cast<unsigned char>(target[0]))))
                error_ = "syntax error: bad descriptor '" + target + "'";
            if (pending_.kind == Redirection::here_document) {
                pending_.expand_body = !word_.quoted();
                here_documents_.push_back({target, strip_tabs_});
            }
            simple_.redirections.push_back(pending_);
            want_target_ = false;
        } else {
            simple_.words.push_back(word_);
        }
    }
    word_ = Word{};
    in_word_ = false;
    word_is_digit_ = false;
}

bool Parser::end_simple()
{
    end_word();
    // A redirection alone, such as >f, is a command. False tells the caller that nothing stood
    // before the operator, which is how a; ; b is refused at the second semicolon.
    if (simple_.words.empty() && simple_.redirections.empty())
        return false;
    pipeline_.pipeline.push_back(std::move(simple_));
    simple_ = SimpleCommand{};
    need_command_ = false;
    return true;
}

std::string Parser::text_between(size_t start, size_t at) const
{
    size_t end = at;
    if (comment_ != std::string::npos && comment_ >= start && comment_ < end)
        end = comment_;
    return trimmed(s_.substr(start, end - start));
}

void Parser::end_pipeline(size_t at)
{
    pipeline_.text = text_between(pipeline_start_, at);
    // Runs parallel to pipelines: entry k says whether || came before pipeline k. For a && b || c
    // the entries are false, false, true.
    list_.or_before.push_back(next_or_);
    list_.pipelines.push_back(std::move(pipeline_));
    pipeline_ = ParsedCommand{};
}

void Parser::end_list(size_t at, bool background)
{
    end_pipeline(at);
    list_.background = background;
    list_.text = text_between(list_start_, at);
    // A lone pipeline carries the flag as well; for a && b & only the list gets it.
    if (list_.pipelines.size() == 1)
        list_.pipelines[0].background = background;
    result_.lists.push_back(std::move(list_));
    list_ = AndOrList{};
    next_or_ = false;
}

std::string Parser::near(size_t at) const
{
    if (at >= n_ || s_[at] == '\n')
        return "syntax error near end of line";
    char const c = s_[at];
    std::string op(1, c);
    if (at + 1 < n_) {
        char const d = s_[at + 1];
        // Operators of two characters are named whole: a && && b is reported near '&&', not '&'.
        if (((c == '>' || c == '<') && (d == c || d == '&')) ||
            ((c == '&' || c == '|') && d == c))
            op += d;
    }
    return "syntax error near '" + op + "'";
}

size_t Parser::read_bodies(size_t at)
{
    size_t pos = at + 1;
    // bodies_ fills in the order of here_documents_, so its size is the index of the next document
    // to read, and bodies from earlier lines are not read again.
    while (bodies_.size() < here_documents_.size()) {
        const HereDocument &document = here_documents_[bodies_.size()];
        std::string body;
        for (;;) {
            size_t end = s_.find('\n', pos);
            bool const last = end == std::string::npos;
            if (last)
                end = n_;
            std::string line = s_.substr(pos, end - pos);
            // Done before the comparison, so that a delimiter indented with tabs still ends the
            // body. For a line of tabs alone the search gives npos, which erases the whole line.
            if (document.strip_tabs)
                line.erase(0, line.find_first_not_of('\t'));
            if (line == document.delimiter) {
                pos = last ? n_ : end + 1;
                break;
            }
            // The delimiter has not been seen and the text may still grow, so the body cannot be
            // settled yet. With at_end_ set, what is left of the text becomes the body.
            if (last && !at_end_) {
                awaited_ = &document;
                return std::string::npos;
            }
            if (last && pos == n_)
                break; // the text ended with its newline: no line after it
            body += line;
            body += '\n';
            pos = end + 1;
            if (last) {
                pos = n_; // the body ends with the text
                break;
            }
        }
        bodies_.push_back(std::move(body));
    }
    return pos;
}

void Parser::fill_bodies()
{
    size_t next = 0;
    for (AndOrList &list : result_.lists) {
        for (ParsedCommand &pipeline : list.pipelines) {
            for (SimpleCommand &simple : pipeline.pipeline) {
                for (Redirection &redirection : simple.redirections) {
                    // This walk meets the redirections in the order of their operators, the order
                    // of bodies_, so a running index pairs them. An operator on the last line of a
                    // finished text has no body read for it and gets an empty one.
                    if (redirection.kind == Redirection::here_document)
                        redirection.target = next < bodies_.size() ? bodies_[next++] : "";
                }
            }
        }
    }
}

ParsedLine Parser::run()
{
    size_t i = 0;
    while (i < n_) {
        char const c = s_[i];
        if (!error_.empty())
            return fail(error_);
        // Only blanks may stand between a redirection and its target: >& 1 is accepted, while > &1
        // fails near '&'.
        if (want_target_ && !in_word_ && is_operator(c))
            return fail(near(i));
        if (is_blank(c)) {
            end_word();
            ++i;
        } else if (c == '\n') {
            // Has to come before read_bodies: in cat <<E the word E is still open at the newline,
            // and closing it is what registers the delimiter.
            bool const had_command = end_simple();
            if (!error_.empty())
                return fail(error_);
            if (!need_command_ && (had_command || !pipeline_.pipeline.empty()))
                end_list(i, false);
            size_t const after = read_bodies(i);
            if (after == std::string::npos) {
                // Tells the caller which line would end the body, and whether leading tabs are
                // dropped before it is compared.
                ParsedLine more = incomplete();
                more.awaits_delimiter = true;
                more.awaited_delimiter = awaited_->delimiter;
                more.strip_tabs = awaited_->strip_tabs;
                return more;
            }
            i = after;
            // After a trailing |, && or || the command goes on, so its starts stay where they
            // were. Otherwise the next command's text begins after any bodies just read.
            if (!need_command_)
                list_start_ = pipeline_start_ = i;
        } else if (c == '#' && !in_word_) {
            comment_ = i; // a comment runs to the end of its line
            size_t const end = s_.find('\n', i);
            // Stops on the newline itself, so that the branch for newlines still ends the command
            // and reads the bodies.
            i = end == std::string::npos ? n_ : end;
        } else if (c == ';' || (c == '&' && (i + 1 >= n_ || s_[i + 1] != '&'))) {
            if (!end_simple() || need_command_)
                return fail(near(i));
            end_list(i, c == '&');
            ++i;
            list_start_ = pipeline_start_ = i;
        } else if (c == '&' || (c == '|' && i + 1 < n_ && s_[i + 1] == '|')) {
            if (!end_simple() || need_command_)
                return fail(near(i));
            // Records next_or_ for the pipeline that ends here, so it must run before next_or_
            // takes the new operator.
            end_pipeline(i);
            next_or_ = c == '|';
            need_command_ = true;
            i += 2;
            pipeline_start_ = i;
        } else if (c == '|') {
            if (!end_simple() || need_command_)
                return fail(near(i));
            need_command_ = true;
            ++i;
        } else if (c == '<' || c == '>') {
            int fd = c == '<' ? 0 : 1;
            // A digit that touches the operator is the descriptor and not an argument: 2>f
            // redirects 2. In echo 2 >f the blank has already ended the word, so 2 is an argument
            // and 1 is redirected; 12>f likewise keeps 12 as a word.
            if (word_is_digit_) {
                fd = word_.parts[0].text[0] - '0';
                word_ = Word{};
                in_word_ = false;
                word_is_digit_ = false;
            }
            end_word();
            Redirection::Kind kind = c == '<' ? Redirection::input : Redirection::output;
            strip_tabs_ = false;
            ++i;
            if (c == '<' && i < n_ && s_[i] == '<') {
                kind = Redirection::here_document;
                ++i;
                if (i < n_ && s_[i] == '-') {
                    strip_tabs_ = true;
                    ++i;
                }
            } else if (i < n_ && s_[i] == '&') {
                kind = Redirection::duplicate;
                ++i;
            } else if (c == '>' && i < n_ && s_[i] == '>') {
                kind = Redirection::append;
                ++i;
            }
            // The target comes with the next end_word. A sequence with no kind of its own, such as
            // <>, is read as < and fails on the next turn, since an operator stands where the
            // target should be.
            pending_ = Redirection{kind, fd, "", {}, false};
            want_target_ = true;
        } else if (c == '\\') {
            if (i + 1 < n_ && s_[i + 1] == '\n') {
                i += 2; // the lines are joined
            } else if (i + 1 < n_) {
                add(WordPart::literal, std::string(1, s_[i + 1]));
                i += 2;
            } else if (at_end_) {
                add(WordPart::literal, "\\"); // at the very end it stands for itself
                ++i;
            } else {
                // The next character decides what the backslash does, and it may be a newline that
                // joins two lines.
                return incomplete();
            }
        } else if (c == '\'') {
            size_t const close = s_.find('\'', i + 1);
            if (close == std::string::npos)
                return at_end_ ? fail("unterminated quote") : incomplete();
            // Nothing is special between single quotes, not even a backslash. An empty pair still
            // adds a part, and so makes a word.
            add(WordPart::literal, s_.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"') {
            add(WordPart::double_quoted, ""); // "" is a word of its own
            ++i;
            bool closed = false;
            while (i < n_) {
                char const d = s_[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < n_ && s_[i + 1] == '\n') {
                    i += 2;
                    continue;
                }
                // A backslash escapes only these four here; before another character it stays in
                // the text, so "\n" holds a backslash and an n. The escaped character becomes a
                // literal part, which sets it apart from the double-quoted text around it.
                if (d == '\\' && i + 1 < n_ &&
                    (s_[i + 1] == '$' || s_[i + 1] == '`' || s_[i + 1] == '"' || s_[i + 1] == '\\')) {
                    add(WordPart::literal, std::string(1, s_[i + 1]));
                    i += 2;
                    continue;
                }
                add(WordPart::double_quoted, std::string(1, d));
                ++i;
            }
            if (!closed)
                return at_end_ ? fail("unterminated quote") : incomplete();
        } else if (c == '$' && i + 1 < n_ && s_[i + 1] == '{') {
            // ${...} is one piece of the word, whatever it holds: what it
            // names is checked when it expands.
            size_t const close = s_.find('}', i + 2);
            // Unlike an open quote, this is an error at once, even when more text may come.
            if (close == std::string::npos)
                return fail("syntax error: missing '}'");
            add(WordPart::unquoted, s_.substr(i, close + 1 - i));
            i = close + 1;
        } else {
            add(WordPart::unquoted, std::string(1, c));
            ++i;
        }
    }
    end_word();
    // The last word may have been closed only just now, after the loop's final look at error_.
    if (!error_.empty())
        return fail(error_);
    if (want_target_)
        return fail(near(n_));
    bool const had_command = end_simple();
    // A text that stops after |, && or || asks for another line, unless it is the last, where the
    // missing command is an error.
    if (need_command_)
        return at_end_ ? fail(near(n_)) : incomplete();
    if (bodies_.size() < here_documents_.size() && !at_end_)
        return incomplete(); // the operator's line is the last one so far
    if (had_command || !pipeline_.pipeline.empty())
        end_list(n_, false);
    // Only now is the last command in result_, where the walk can reach its redirections.
    fill_bodies();
    return std::move(result_);
}

} // namespace

// Nothing is kept between calls: after an incomplete result the caller has to pass the whole text
// again with more added. Setting at_end says that no more will come, so that an open quote is an
// error and an open here-document ends with the text.
ParsedLine parse_line(const std::string &text, bool at_end)
{
    return Parser(text, at_end).run();
}

} // namespace kelp
