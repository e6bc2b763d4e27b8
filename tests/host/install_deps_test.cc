// scripts/install-deps.sh, which `make` runs first: which packages it takes
// for installed, what it asks apt-get for, and how it waits for another
// package manager run. dpkg-query, id and apt-get are stand-ins on PATH
// here, so that nothing touches the real package database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

using testing::HasSubstr;
using testing::IsEmpty;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::run;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

const std::string script = std::string(SOURCE_DIR) + "/scripts/install-deps.sh";

// dpkg-query -W -f='${Status}' PKG answers what the line "PKG STATUS" of
// $STUBS/status says, "absent" as for a package dpkg has never heard of,
// and "install ok installed" for a package the file does not name. apt-get
// writes its arguments to $STUBS/calls; `apt-get update` fails as under
// another run's lock as many times as $STUBS/update-locked has lines.
void write_stand_ins(const TempDir &stubs)
{
    write_file(stubs.file("dpkg-query"), R"SH(#!/bin/sh
for package; do :; done
status=$(sed -n "s/^$package //p" "$STUBS/status")
[ "$status" = absent ] && { echo "dpkg-query: no packages found matching $package" >&2; exit 1; }
printf '%s' "${status:-install ok installed}"
)SH");
    write_file(stubs.file("id"), "#!/bin/sh\necho \"$STUB_UID\"\n");
    write_file(stubs.file("sleep"), "#!/bin/sh\n");
    write_file(stubs.file("apt-get"), R"SH(#!/bin/sh
echo "$*" >>"$STUBS/calls"
case "$*" in *update*)
    if [ -s "$STUBS/update-locked" ]; then
        sed -i 1d "$STUBS/update-locked"
        echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
        exit 100
    fi;;
esac
)SH");
    write_file(stubs.file("status"), "");
    run({"chmod", "+x", stubs.file("dpkg-query"), stubs.file("id"), stubs.file("sleep"),
         stubs.file("apt-get")});
}

RunResult install_deps(const TempDir &stubs, const std::string &uid,
                       const std::string &lock_wait = "600")
{
    return run({"env", "PATH=" + stubs.path() + ":/usr/bin:/bin", "STUBS=" + stubs.path(),
                "STUB_UID=" + uid, "KELP_DEPS_LOCK_WAIT=" + lock_wait, "bash", script});
}

std::string apt_calls(const TempDir &stubs)
{
    return file_exists(stubs.file("calls")) ? read_file(stubs.file("calls")) : "";
}

// What dpkg-query's ${Status} says, and whether the package is there to
// use.
TEST(InstallDeps, StatusOfAnInstalledPackage)
{
    struct Case {
        const char *status;
        bool installed;
    };
    const Case cases[] = {
        {"install ok installed", true},
        // Left so by another run that has not run the triggers yet.
        {"install ok triggers-pending", true},
        {"install ok triggers-awaited", true},
        {"hold ok installed", true},
        {"install ok half-configured", false},
        {"install ok unpacked", false},
        {"install ok half-installed", false},
        {"install reinstreq half-installed", false},
        {"deinstall ok config-files", false},
        {"unknown ok not-installed", false},
        {"", false},
    };
    for (const Case &c : cases) {
        RunResult r = run({"bash", "-c", "source \"$1\" && installed_status \"$2\"", "bash",
                           script, c.status});
        EXPECT_EQ(r.exit_status, c.installed ? 0 : 1) << "'" << c.status << "' " << r.err;
        EXPECT_THAT(r.out, IsEmpty()) << "sourcing the script ran it";
    }
}

TEST(InstallDeps, PendingTriggersNeedNoPackageManager)
{
    TempDir stubs;
    write_stand_ins(stubs);
    write_file(stubs.file("status"), "man-db install ok triggers-pending\n"
                                     "valgrind install ok triggers-awaited\n");
    RunResult r = install_deps(stubs, "0");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(r.err, IsEmpty());
    EXPECT_EQ(apt_calls(stubs), "") << "apt-get ran for installed packages";
}

TEST(InstallDeps, AsRootInstallsWhatIsMissingWaitingForTheLock)
{
    TempDir stubs;
    write_stand_ins(stubs);
    write_file(stubs.file("status"), "man-db install ok half-configured\n"
                                     "gcc-multilib absent\n"
                                     "libedit-dev deinstall ok config-files\n");
    RunResult r = install_deps(stubs, "0");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("installing: libedit-dev gcc-multilib man-db"));
    EXPECT_EQ(apt_calls(stubs),
              "-o DPkg::Lock::Timeout=600 update -qq\n"
              "-o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "
              "libedit-dev gcc-multilib man-db\n");
}

TEST(InstallDeps, NotRootNamesTheMissingPackages)
{
    TempDir stubs;
    write_stand_ins(stubs);
    write_file(stubs.file("status"), "valgrind absent\n");
    RunResult r = install_deps(stubs, "1000");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_THAT(r.err, HasSubstr("sudo apt-get install valgrind\n"));
    EXPECT_EQ(apt_calls(stubs), "");
}

// The package lists' lock is waited for by trying again: until another run
// lets it go, or, when it does not within the time allowed, the script
// fails with apt-get's own words.
TEST(InstallDeps, UpdateWaitsForTheListsLock)
{
    TempDir stubs;
    write_stand_ins(stubs);
    write_file(stubs.file("status"), "tmux absent\n");
    write_file(stubs.file("update-locked"), "1\n2\n");
    RunResult r = install_deps(stubs, "0");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("waiting for another package manager run to end"));
    EXPECT_THAT(r.err, testing::Not(HasSubstr("Could not get lock")));
    std::string const update = "-o DPkg::Lock::Timeout=600 update -qq\n";
    EXPECT_EQ(apt_calls(stubs), update + update + update +
                                    "-o DPkg::Lock::Timeout=600 install -y -qq "
                                    "--no-install-recommends tmux\n");

    TempDir held;
    write_stand_ins(held);
    write_file(held.file("status"), "tmux absent\n");
    std::string always_locked;
    for (int i = 0; i < 20; ++i)
        always_locked += "held\n";
    write_file(held.file("update-locked"), always_locked);
    r = install_deps(held, "0", "10");
    EXPECT_NE(r.exit_status, 0);
    EXPECT_THAT(r.err, HasSubstr("Could not get lock /var/lib/apt/lists/lock"));
    EXPECT_THAT(apt_calls(held), testing::Not(HasSubstr("install")));
}

} // namespace
