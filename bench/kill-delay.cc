// The delay from a blacklisted call to its report, without and with a
// storm of other stops: SPAWNERS processes of the program fork as fast as
// they can while one task makes the call (tests/programs/storm_strike, which
// writes the time of the attempt); then with the program spinning on every
// CPU after it has tried to make the shell SCHED_IDLE, nice 19 and pinned
// to one CPU (tests/programs/spin_strike). The report's time is when
// "Killing" comes out of kelp's standard error. Markdown tables on
// standard output.
//   kill-delay KELP PLUGIN STORM_STRIKE SPIN_STRIKE RUNS
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

long long now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

std::string read_text(const std::string &path)
{
    std::string text;
    if (FILE *f = fopen(path.c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        fclose(f);
    }
    return text;
}

// One run: the delay in milliseconds, or a negative number when there was
// no report.
// `program` is the program and its arguments before VICTIM STAMP.
double one_run(const char *kelp, const char *plugin, const std::string &program, bool verbose)
{
    char dir_template[] = "/tmp/kill-delay-XXXXXX";
    if (mkdtemp(dir_template) == nullptr)
        return -1;
    std::string const dir = dir_template, victim = dir + "/victim", stamp = dir + "/stamp";
    if (FILE *f = fopen(victim.c_str(), "w"))
        fclose(f);
    std::string const line = std::string("sandbox ") + (verbose ? "-v " : "") + "-C unlink " +
                             program + " " + victim + " " + stamp;
    int err[2];
    if (pipe(err) != 0)
        return -1;
    pid_t const pid = fork();
    if (pid == 0) {
        int const null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err[1], 2);
        close(err[0]);
        execl(kelp, kelp, "-p", plugin, "-c", line.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(err[1]);
    // Only the end of what came is kept: enough to see "Killing".
    std::string tail;
    long long reported = -1;
    char buffer[65536];
    ssize_t n;
    while ((n = read(err[0], buffer, sizeof buffer)) > 0) {
        tail.append(buffer, static_cast<size_t>(n));
        if (reported < 0 && tail.find("\nKilling\n") != std::string::npos)
            reported = now_ns();
        if (tail.size() > 64)
            tail.erase(0, tail.size() - 64);
    }
    close(err[0]);
    waitpid(pid, nullptr, 0);
    long long const attempted = atoll(read_text(stamp).c_str());
    unlink(victim.c_str());
    unlink(stamp.c_str());
    rmdir(dir.c_str());
    if (reported < 0 || attempted <= 0)
        return -1;
    return static_cast<double>(reported - attempted) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: kill-delay KELP PLUGIN STORM_STRIKE SPIN_STRIKE RUNS\n");
        return 2;
    }
    int const runs = atoi(argv[5]);
    double calm[2] = {0, 0}; // the median without a storm, quiet and -v
    printf("| mode | other tasks forking | median delay | slowest | no report | median / without storm |\n");
    printf("|---|---|---|---|---|---|\n");
    for (bool verbose : {false, true}) {
        double calm_median = 0;
        for (int spawners : {0, 100, 400}) {
            std::vector<double> delays;
            int missing = 0;
            std::string const program = std::string(argv[3]) + " " + std::to_string(spawners) + " 500";
            for (int r = 0; r < runs; ++r) {
                double const d = one_run(argv[1], argv[2], program, verbose);
                if (d < 0)
                    ++missing;
                else
                    delays.push_back(d);
            }
            std::sort(delays.begin(), delays.end());
            double const median = delays.empty() ? 0 : delays[delays.size() / 2];
            double const slowest = delays.empty() ? 0 : delays.back();
            if (spawners == 0)
                calm[verbose] = calm_median = median;
            printf("| %s | %d | %.2f ms | %.2f ms | %d of %d | %.1f |\n", verbose ? "-v" : "quiet",
                   spawners, median, slowest, missing, runs, calm_median > 0 ? median / calm_median : 0.0);
            fflush(stdout);
        }
    }
    printf("\n| mode | program | median delay | slowest | no report | median / without storm |\n");
    printf("|---|---|---|---|---|---|\n");
    for (bool verbose : {false, true}) {
        std::vector<double> delays;
        int missing = 0;
        for (int r = 0; r < runs; ++r) {
            double const d = one_run(argv[1], argv[2], std::string(argv[4]) + " 300", verbose);
            if (d < 0)
                ++missing;
            else
                delays.push_back(d);
        }
        std::sort(delays.begin(), delays.end());
        double const median = delays.empty() ? 0 : delays[delays.size() / 2];
        double const slowest = delays.empty() ? 0 : delays.back();
        printf("| %s | spinning on every CPU | %.2f ms | %.2f ms | %d of %d | %.1f |\n",
               verbose ? "-v" : "quiet", median, slowest, missing, runs,
               calm[verbose] > 0 ? median / calm[verbose] : 0.0);
        fflush(stdout);
    }
    return 0;
}
