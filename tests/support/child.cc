/*
 * Captures what a function prints by running it in a forked child whose stdout and stderr go to
 * temporary files, read back once the child has ended. A file does not fill up as a pipe would, so
 * in_child can wait first and read afterwards.
 */
#include "child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testing_support {

std::string read_rest(FILE *f)
{
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    return text;
}

std::string slurp(FILE *f)
{
    // The child's writes moved the file offset, which it shares with the parent.
    rewind(f);
    std::string text = read_rest(f);
    fclose(f);
    return text;
}

ChildResult in_child(const std::function<void()> &body)
{
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    EXPECT_TRUE(out && err);
    // Text still buffered here would be copied by the fork and written again by the child, into
    // its capture files.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        body();
        // _exit does not flush stdio, so this has to come first.
        fflush(nullptr);
        _exit(0);
    }
    ChildResult result;
    EXPECT_EQ(waitpid(pid, &result.status, 0), pid);
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

bool exited_with(int status, int code)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool killed_by(int status, int signo)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == signo;
}

// "a\n\nb" gives "a", "" and "b"; a final newline adds no empty line.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        result.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return result;
}

} // namespace testing_support
