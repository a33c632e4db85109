// The client's guard as the adapter starts it (the built adapter in its helper mode): in a PID
// namespace of its own where the machine allows one, as the user and as another, unprivileged
// one, and without, as where the system refuses one. The client sees what it always saw but its
// process ids, and with the namespace nothing it started outlives its guard, a daemon included.
#include "platform/child_guard_wire.h"
#include "platform/child_spawn.h"
#include "support/process_state.h"
#include "support/stranger.h"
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

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::Gone;
using testsupport::GoneWithin;
using testsupport::kStrangerUid;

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

// Whether the machine lets this user make a PID namespace (in a user namespace, without the
// privilege), asked of the system's own tool: the adapter must then make one too.
bool MachineAllowsNamespace() {
    const std::string command =
        std::string("unshare ") + (::geteuid() == 0 ? "-pf" : "-Upf") + " true >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// What a scenario runs with.
struct Scenario {
    std::string folder;
    bool turnedOff = false;
};

// In a child of this process (a program of its own, which starts no thread: the child may call
// what it likes), as whichever user it has become: starts the guard on the client in folder, and once the client has noted everything,
// kills the guard, and notes what the start said and what then still ran, as lines "name value"
// in folder/result. The exit status tells a step that failed.
int RunScenario(void* data) {
    const Scenario& scenario = *static_cast<const Scenario*>(data);
    // As a program that user started: a change of user leaves the process undumpable, its /proc
    // files root's, where an exec would not.
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (scenario.turnedOff) ::setenv(platform::kNamespaceSwitch, "off", 1);
    ::setenv("CHILD_SPAWN_TEST_MARK", "kept", 1);
    const std::string& folder = scenario.folder;
    std::ofstream result(folder + "/result");
    result << "allowed " << MachineAllowsNamespace() << "\n";
    platform::SetChildGuardProgram(NEXAL_DAP);
    platform::GuardedChild child;
    if (const int error = platform::SpawnGuarded(folder, {"/bin/sh", "-c", kClient}, &child)) {
        result << "spawn-error " << error << "\n";
        return 11;
    }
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
    if (!WaitForFile(folder + "/client", 10000)) return 12;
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
    return result ? 0 : 13;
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
        bool stranger;
        bool turnedOff;
    };
    const Case cases[] = {
        {"this user, in a namespace", false, false},
        {"another user, in a namespace", true, false},
        {"this user, the namespace turned off", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stranger && !testsupport::NoStrangers().empty()) {
            std::cout << "skipped \"" << c.name << "\": " << testsupport::NoStrangers() << "\n";
            continue;
        }
        testsupport::TempDir dir;
        // The stranger writes the notes here.
        ::chmod(dir.Path().c_str(), 0777);
        Scenario scenario{dir.Path(), c.turnedOff};
        int status = 0;
        if (c.stranger) {
            status = testsupport::StrangerOutcome(
                testsupport::RunAsStranger(RunScenario, &scenario), true);
        } else {
            const pid_t runner = ::fork();
            ASSERT_GE(runner, 0);
            if (runner == 0) ::_exit(RunScenario(&scenario));
            ASSERT_EQ(::waitpid(runner, &status, 0), runner);
            status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::map<std::string, std::string> r = Results(dir.File("result"));
        // Whatever the case left, killed before anything is judged.
        for (const char* left : {"daemon", "child", "client"}) {
            const pid_t pid = std::atoi(Read(dir.File(left)).c_str());
            if (pid > 1 && !Gone(pid)) ::kill(pid, SIGKILL);
        }
        // The built adapter may be out of the stranger's reach (a build in a private home).
        if (c.stranger && r["spawn-error"] == std::to_string(EACCES)) {
            std::cout << "skipped \"" << c.name << "\": user " << kStrangerUid
                      << " may not run " << NEXAL_DAP << "\n";
            continue;
        }
        ASSERT_EQ(status, 0);
        const bool allowed = r["allowed"] == "1";
        const bool contained = r["contained"] == "1";
        if (!c.turnedOff && !allowed) {
            std::cout << "skipped \"" << c.name
                      << "\": this machine gives no PID namespace to this user\n";
            EXPECT_FALSE(contained);
            continue;
        }
        EXPECT_EQ(contained, !c.turnedOff);
        const uid_t user = c.stranger ? kStrangerUid : self;
        const gid_t group = c.stranger ? static_cast<gid_t>(kStrangerUid) : ::getegid();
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
