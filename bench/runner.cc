// Runs the cells of the sandbox benchmark in interleaved rounds and prints,
// for every measured run, its wall time and the CPU time of its whole
// process tree (the rusage wait4 reports: the program's own and that of
// every descendant it waited for, tracer threads included).
//
//   runner warm-up CELLS DIR    one unmeasured run of each cell to warm up,
//                               its error output kept in DIR/KEY.err
//   runner measure CELLS ROUNDS the measured runs
//
// CELLS holds one cell a line, fields separated by tabs: a key, the number
// of runs, whether the cell is warmed up (1 or 0), then the program and its
// arguments (run without a shell). In round r every cell with at least r
// runs runs once, so that a change in the machine's load falls on all cells
// alike. A round keeps the groups of cells (the keys' part before a '/') in
// the file's order, each group's cells next to each other, so that a cell
// and the baseline it is compared with run close in time; within a group
// the order is shuffled anew each round (the same way in every benchmark),
// so that no cell always runs first or right after another group's heavy
// cells. Measured runs get /dev/null as standard
// input, output and error. Output of measure, one line a run: key, round,
// wall, user and system seconds, tab-separated. A run that does not exit
// with status 0 ends the benchmark (exit status 1).
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Cell {
    std::string key;
    int runs = 0;
    bool warm_up = false;
    std::vector<std::string> argv;
};

struct Sample {
    double wall = 0, user = 0, sys = 0;
};

double seconds(const timespec &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

std::string command_line(const Cell &cell)
{
    std::string line;
    for (const auto &word : cell.argv)
        line += (line.empty() ? "" : " ") + word;
    return line;
}

// One run of the cell, its error output to `errors` (or discarded); exits
// the runner if it fails.
Sample run(const Cell &cell, const std::string &errors = "")
{
    std::vector<char *> argv;
    for (const auto &word : cell.argv)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errors.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);

    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    int const error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        fprintf(stderr, "runner: cannot run %s: %s\n", argv[0], strerror(error));
        exit(1);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            perror("runner: wait4");
            exit(1);
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "runner: %s %s %d: %s\n", cell.key.c_str(),
                WIFEXITED(status) ? "exited with status" : "killed by signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status),
                command_line(cell).c_str());
        if (!errors.empty())
            fprintf(stderr, "runner: its error output is in %s\n", errors.c_str());
        exit(1);
    }
    return {seconds(end) - seconds(start), seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

std::vector<Cell> read_cells(const char *path)
{
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "runner: cannot read %s\n", path);
        exit(1);
    }
    std::vector<Cell> cells;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string field; std::getline(words, field, '\t');)
            fields.push_back(field);
        if (fields.size() < 4 || atoi(fields[1].c_str()) < 1 ||
            (fields[2] != "0" && fields[2] != "1")) {
            fprintf(stderr, "runner: bad cell line: %s\n", line.c_str());
            exit(1);
        }
        cells.push_back({fields[0], atoi(fields[1].c_str()), fields[2] == "1",
                         {fields.begin() + 3, fields.end()}});
    }
    return cells;
}

std::string group_of(const std::string &key)
{
    return key.substr(0, key.find('/'));
}

// The key as a file name.
std::string file_name(std::string key)
{
    for (char &c : key)
        if (c == '/')
            c = '.';
    return key;
}

int usage()
{
    fprintf(stderr, "usage: runner warm-up CELLS DIR | runner measure CELLS ROUNDS\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return usage();
    std::string const mode = argv[1];
    std::vector<Cell> const cells = read_cells(argv[2]);
    if (mode == "warm-up") {
        std::string const dir = argv[3];
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            perror("runner: mkdir");
            return 1;
        }
        size_t count = 0;
        for (const Cell &cell : cells)
            count += cell.warm_up;
        fprintf(stderr, "Warming up (%zu of %zu cells)...\n", count, cells.size());
        for (const Cell &cell : cells)
            if (cell.warm_up)
                run(cell, dir + "/" + file_name(cell.key) + ".err");
        return 0;
    }
    int const rounds = atoi(argv[3]);
    if (mode != "measure" || rounds < 1)
        return usage();
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // The groups: runs of consecutive cells with the same key prefix.
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < cells.size(); ++i) {
        std::string const group = group_of(cells[i].key);
        if (groups.empty() || group != group_of(cells[groups.back().front()].key))
            groups.emplace_back();
        groups.back().push_back(i);
    }
    std::mt19937 shuffler(1);
    for (int round = 1; round <= rounds; ++round) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        fprintf(stderr, "Round %d of %d (%.0f s so far)\n", round, rounds,
                seconds(now) - seconds(start));
        std::vector<size_t> order;
        for (auto &group : groups) {
            std::shuffle(group.begin(), group.end(), shuffler);
            order.insert(order.end(), group.begin(), group.end());
        }
        for (size_t i : order) {
            const Cell &cell = cells[i];
            if (round > cell.runs)
                continue;
            Sample const s = run(cell);
            printf("%s\t%d\t%.6f\t%.6f\t%.6f\n", cell.key.c_str(), round, s.wall, s.user, s.sys);
            fflush(stdout);
        }
    }
    return 0;
}
