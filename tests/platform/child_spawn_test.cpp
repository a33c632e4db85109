// The client's guard as the adapter starts it (the built adapter in its helper mode): in a PID
// namespace of its own where the machine allows one, as the user and as another, unprivileged
// one, and without, as where the system refuses one. The client sees what it always saw but its
// process ids, and with the namespace nothing it started outlives its guard, a daemon included.
#include "platform/child_guard_wire.h"
#include "platform/child_spawn.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Another user, who may run nothing of ours but what anyone may.
constexpr uid_t kStranger = 65534;

// The client: notes what it sees (its id as this test sees it, its user, its group, its PID
// namespace, its working folder, a variable of its environment), starts a child and a daemon
// (two forks away, in a session of its own) that both ignore SIGTERM and note their ids, and
// waits.
const char kClient[] =
    "note() { echo \"$2\" > \"$1.part\" && mv \"$1.part\" \"$1\"; }\n"
    "read -r self _ < /proc/self/stat\n"
    "note uid \"$(id -u)\"; note gid \"$(id -g)\"; note pidns \"$(readlink /proc/self/ns/pid)\"\n"
    "note folder \"$(pwd)\"; note mark \"$CHILD_SPAWN_TEST_MARK\"\n"
    "( setsid sh -c 'trap \"\" TERM; read -r p _ < /proc/self/stat; echo $p > daemon.part; "
    "mv daemon.part daemon; exec sleep 600' & )\n"
    "sh -c 'trap \"\" TERM; read -r p _ < /proc/self/stat; echo $p > child.part; "
    "mv child.part child; exec sleep 600' &\n"
    "while [ ! -e daemon ] || [ ! -e child ]; do sleep 0.01; done\n"
    "note client \"$self\"\n"
    "wait\n";

std::string Read(const std::string& file) {
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

bool WaitForFile(const std::string& file, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (::access(file.c_str(), F_OK) != 0) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Gone, or a zombie that nothing runs any more.
bool Gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    return field.empty() || field == "Z";
}

bool GoneWithin(pid_t pid, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!Gone(pid)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether the machine lets this user make a PID namespace (in a user namespace, without the
// privilege), asked of the system's own tool: the adapter must then make one too.
bool MachineAllowsNamespace() {
    const std::string command =
        std::string("unshare ") + (::geteuid() == 0 ? "-pf" : "-Upf") + " true >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// In a child of this process, as user (this process's own when 0): starts the guard on the
// client in folder, and once the client has noted everything, kills the guard, and notes what
// the start said and what then still ran, as lines "name value" in folder/result. The exit
// status tells a step that failed.
[[noreturn]] void Scenario(const std::string& folder, uid_t user, bool turnedOff) {
    if (user != 0) {
        const gid_t group = static_cast<gid_t>(user);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
            ::setresuid(user, user, user) != 0)
            ::_exit(10);
        // As a program that user started: a change of user leaves the process undumpable, its
        // /proc files root's, where an exec would not.
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    }
    if (turnedOff) ::setenv(platform::kNamespaceSwitch, "off", 1);
    ::setenv("CHILD_SPAWN_TEST_MARK", "kept", 1);
    std::ofstream result(folder + "/result");
    result << "allowed " << MachineAllowsNamespace() << "\n";
    platform::SetChildGuardProgram(NEXAL_DAP);
    platform::GuardedChild child;
    if (platform::SpawnGuarded(folder, {"/bin/sh", "-c", kClient}, &child) != 0) ::_exit(11);
    result << "contained " << child.contained << "\n";
    platform::guardwire::Report report{};
    pid_t started = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (started == 0 && Clock::now() < deadline) {
        platform::WaitReadable({child.reports}, 100);
        while (platform::ReadGuardReport(child.reports, &report) == platform::ReportRead::kReport) {
            if (report.kind == platform::guardwire::ReportKind::kStarted) started = report.value;
        }
    }
    result << "started " << started << "\n";
    if (!WaitForFile(folder + "/client", 10000)) ::_exit(12);
    ::kill(child.guard, SIGKILL);
    int status = 0;
    ::waitpid(child.guard, &status, 0);
    const pid_t daemon = std::atoi(Read(folder + "/daemon").c_str());
    const pid_t client = std::atoi(Read(folder + "/client").c_str());
    const pid_t leftChild = std::atoi(Read(folder + "/child").c_str());
    result << "client-gone " << GoneWithin(client, 2000) << "\n";
    result << "child-gone " << GoneWithin(leftChild, 2000) << "\n";
    result << "daemon-gone " << GoneWithin(daemon, 2000) << "\n";
    result.close();
    platform::CloseGuarded(&child);
    ::_exit(result ? 0 : 13);
}

std::map<std::string, std::string> Results(const std::string& file) {
    std::map<std::string, std::string> results;
    std::ifstream in(file);
    std::string name;
    std::string value;
    while (in >> name >> value) results[name] = value;
    return results;
}

TEST(ChildSpawnTest, TheClientSeesItsOwnWorldAndNothingOutlivesItsGuardInANamespace) {
    const uid_t self = ::geteuid();
    struct Case {
        const char* name;
        uid_t user;
        bool turnedOff;
    };
    const Case cases[] = {
        {"this user, in a namespace", 0, false},
        {"another user, in a namespace", kStranger, false},
        {"this user, the namespace turned off", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.user != 0 && self != 0) {
            std::cout << "skipped \"" << c.name << "\": only root can run it as another user\n";
            continue;
        }
        testsupport::TempDir dir;
        // Another user writes the notes here.
        ::chmod(dir.Path().c_str(), 0777);
        if (c.user != 0 && ::access(NEXAL_DAP, X_OK) == 0) {
            // The built adapter must be reachable for that user: a build in a private home is
            // not.
            const pid_t probe = ::fork();
            if (probe == 0) {
                ::setgroups(0, nullptr);
                ::_exit(::setresgid(kStranger, kStranger, kStranger) == 0 &&
                                ::setresuid(kStranger, kStranger, kStranger) == 0 &&
                                ::access(NEXAL_DAP, X_OK) == 0
                            ? 0
                            : 1);
            }
            int status = 0;
            ::waitpid(probe, &status, 0);
            if (status != 0) {
                std::cout << "skipped \"" << c.name << "\": user " << kStranger
                          << " cannot run " << NEXAL_DAP << "\n";
                continue;
            }
        }
        const pid_t runner = ::fork();
        ASSERT_GE(runner, 0);
        if (runner == 0) Scenario(dir.Path(), c.user, c.turnedOff);
        int status = 0;
        ASSERT_EQ(::waitpid(runner, &status, 0), runner);
        std::map<std::string, std::string> r = Results(dir.File("result"));
        // Whatever the case left, killed before anything is judged.
        for (const char* left : {"daemon", "child", "client"}) {
            const pid_t pid = std::atoi(Read(dir.File(left)).c_str());
            if (pid > 1 && !Gone(pid)) ::kill(pid, SIGKILL);
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const bool allowed = r["allowed"] == "1";
        const bool contained = r["contained"] == "1";
        if (!c.turnedOff && !allowed) {
            std::cout << "skipped \"" << c.name
                      << "\": this machine gives no PID namespace to this user\n";
            EXPECT_FALSE(contained);
            continue;
        }
        EXPECT_EQ(contained, !c.turnedOff);
        const uid_t user = c.user != 0 ? c.user : self;
        const gid_t group = c.user != 0 ? static_cast<gid_t>(c.user) : ::getegid();
        EXPECT_EQ(Read(dir.File("uid")), std::to_string(user));
        EXPECT_EQ(Read(dir.File("gid")), std::to_string(group));
        EXPECT_EQ(Read(dir.File("folder")), dir.Path());
        EXPECT_EQ(Read(dir.File("mark")), "kept");
        char ours[64] = {};
        ASSERT_GT(::readlink("/proc/self/ns/pid", ours, sizeof ours - 1), 0);
        EXPECT_EQ(Read(dir.File("pidns")) != ours, contained) << Read(dir.File("pidns"));
        // Reported in this process's numbers, whatever the client's own.
        EXPECT_EQ(r["started"], Read(dir.File("client")));
        // The client ends with its guard either way (its parent-death signal).
        EXPECT_EQ(r["client-gone"], "1");
        // What it started ends with the guard in a namespace. Without one, nothing here is left
        // to end it (the adapter's watch would end the client's group, but never the daemon):
        // what only the namespace covers is seen to matter.
        const std::string byNamespace = contained ? "1" : "0";
        EXPECT_EQ(r["child-gone"], byNamespace);
        EXPECT_EQ(r["daemon-gone"], byNamespace);
    }
}

} // namespace
