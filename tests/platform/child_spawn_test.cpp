// The client's guard as the adapter starts it (the built adapter in its helper mode): in a PID
// namespace of its own where the machine allows one, as the user and as another, unprivileged
// one, and without, as where the system refuses one or where a user namespace would take root's
// rights. The client sees what it always saw but its process ids, those are its own, and with the
// namespace nothing it started outlives its guard, a daemon included.
#include "platform/child_guard_wire.h"
#include "platform/child_spawn.h"
#include "platform/log.h"
#include "support/process_state.h"
#include "support/stranger.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::Gone;
using testsupport::GoneWithin;
using testsupport::kStrangerUid;

// The client: notes what it sees (its id as this test sees it, its user, its group, its PID
// namespace, its working folder, a variable of its environment, the signals it started with
// ignored and blocked, and whether it may read another user's 0600 file, give a file to another
// user and bind a port below 1024), starts a child and a daemon (two forks away, in a session of
// its own) that both ignore SIGTERM and note their ids, and waits. "held" is its inheritable,
// permitted and ambient capability sets.
const char kClient[] =
    "note() { echo \"$2\" > \"$1.part\" && mv \"$1.part\" \"$1\"; }\n"
    "may() { if \"$@\" >/dev/null 2>&1; then echo 1; else echo 0; fi; }\n"
    "while read -r key value; do case $key in\n"
    "    SigIgn:) ignored=$value ;; SigBlk:) blocked=$value ;;\n"
    "    CapInh:|CapPrm:|CapAmb:) held=$held$value ;; esac; done < /proc/self/status\n"
    "note ignored \"$ignored\"; note blocked \"$blocked\"; note held \"$held\"\n"
    "read -r self _ < /proc/self/stat\n"
    "note uid \"$(id -u)\"; note gid \"$(id -g)\"; note pidns \"$(readlink /proc/self/ns/pid)\"\n"
    "note folder \"$(pwd)\"; note mark \"$CHILD_SPAWN_TEST_MARK\"\n"
    "note read \"$(may cat secret)\"; note chown \"$(may chown 1 owned)\"\n"
    "note bind \"$(may perl -MSocket -e 'socket(my $s, PF_INET, SOCK_STREAM, 0) or exit 1;\n"
    "    for my $p (reverse 900 .. 1023) {\n"
    "        exit 0 if bind($s, pack_sockaddr_in($p, inet_aton(\"127.0.0.1\")));\n"
    "        exit 1 unless $!{EADDRINUSE} }\n"
    "    exit 1')\"\n"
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
// privilege) and set its next process id, asked of the system's own tool: the adapter must then
// make one too.
bool MachineAllowsNamespace() {
    const std::string command = std::string("unshare ") + (::geteuid() == 0 ? "-pf" : "-Upfr") +
                                " sh -c 'echo 1 > /proc/sys/kernel/ns_last_pid' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// What a scenario runs with.
struct Scenario {
    std::string folder;
    bool turnedOff = false;
    // As root, without CAP_SYS_ADMIN in the bounding and effective sets, as containers set up
    // for debugging commonly run it.
    bool withoutAdmin = false;
    // The guard's program: the built adapter where empty.
    std::string guard;
};

// Takes CAP_SYS_ADMIN from this process and from whatever it starts; false when it cannot.
bool DropAdmin() {
    if (::prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, sets) != 0) return false;
    const unsigned bit = 1U << (CAP_SYS_ADMIN % 32);
    sets[CAP_SYS_ADMIN / 32].effective &= ~bit;
    sets[CAP_SYS_ADMIN / 32].permitted &= ~bit;
    sets[CAP_SYS_ADMIN / 32].inheritable &= ~bit;
    return ::syscall(SYS_capset, &header, sets) == 0;
}

// The guard's start, as the adapter does it, of the client on command in folder; the client's
// id as this process numbers it, once the guard has reported it (0 if it never did, and the errno
// of a start that failed in *error).
pid_t StartGuarded(const std::string& folder, const std::string& command,
                   platform::GuardedChild* child, int* error) {
    *error = platform::SpawnGuarded(folder, {"/bin/sh", "-c", command}, child);
    if (*error != 0) return 0;
    platform::guardwire::Report report{};
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        platform::WaitReadable({child->reports}, 100);
        while (platform::ReadGuardReport(child->reports, &report) ==
               platform::ReportRead::kReport) {
            if (report.kind == platform::guardwire::ReportKind::kStarted) return report.value;
        }
    }
    return 0;
}

// The effective and ambient capability sets of a process, one after the other.
std::string Held(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    std::string held;
    while (std::getline(status, line)) {
        std::istringstream words(line);
        std::string key;
        std::string value;
        if (words >> key >> value && (key == "CapEff:" || key == "CapAmb:")) held += value;
    }
    return held;
}

// In a child of this process (a program of its own, which starts no thread: the child may call
// what it likes), as whichever user it has become: starts the guard on the client in folder, as
// an adapter would that was started with SIGHUP ignored (as nohup does) and SIGUSR1 blocked, and
// once the client has noted everything, kills the guard, and notes what the start said and what
// then still ran, as lines "name value" in folder/result; the adapter's log goes to folder/log.
// The exit status tells a step that failed.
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
    if (scenario.withoutAdmin && !DropAdmin()) return 10;
    nexlog::AddFile((folder + "/log").c_str(), true, nexlog::Verbosity_INFO);
    std::signal(SIGHUP, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    platform::SetChildGuardProgram(scenario.guard.empty() ? NEXAL_DAP : scenario.guard);
    platform::GuardedChild child;
    int error = 0;
    const pid_t started = StartGuarded(folder, kClient, &child, &error);
    if (error != 0) {
        result << "spawn-error " << error << "\n";
        return 11;
    }
    result << "contained " << child.contained << "\n";
    result << "started " << started << "\n";
    if (!WaitForFile(folder + "/client", 10000)) return 12;
    result << "guard-held " << Held(child.guard) << "\n";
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

std::string Whole(const std::string& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr unsigned kLowPortsCapability = 1U << CAP_NET_BIND_SERVICE;
constexpr unsigned kAdminCapability = 1U << CAP_SYS_ADMIN;

// Gives the built adapter's copy at path the capabilities, permitted and effective, as
// `setcap cap_net_bind_service+ep` would.
bool GiveFileCapability(const std::string& path, unsigned capabilities) {
    vfs_cap_data capability{};
    capability.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    capability.data[0].permitted = capabilities;
    return ::setxattr(path.c_str(), "security.capability", &capability, XATTR_CAPS_SZ_2, 0) == 0;
}

// Becomes the stranger holding the capabilities, permitted and effective only, as a program with
// them as file capabilities holds them.
bool BecomeStrangerHolding(unsigned capabilities) {
    if (::setgroups(0, nullptr) != 0 || ::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 ||
        ::setresgid(kStrangerUid, kStrangerUid, kStrangerUid) != 0 ||
        ::setresuid(kStrangerUid, kStrangerUid, kStrangerUid) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    sets[0] = {capabilities, capabilities, 0};
    return ::syscall(SYS_capset, &header, sets) == 0;
}

// The stranger may hold file capabilities: to bind low ports, and that with CAP_SYS_ADMIN.
enum class Who { kSelf, kStranger, kStrangerHolding, kStrangerAdmin };

unsigned FileCapabilities(Who who) {
    if (who == Who::kStrangerHolding) return kLowPortsCapability;
    if (who == Who::kStrangerAdmin) return kLowPortsCapability | kAdminCapability;
    return 0;
}

// body(data) in a child of this process, as who says; its exit status (-1 when it ended
// otherwise).
int RunApart(Who who, int (*body)(void*), void* data) {
    if (who == Who::kStranger)
        return testsupport::StrangerOutcome(testsupport::RunAsStranger(body, data), true);
    const pid_t runner = ::fork();
    if (runner < 0) return -1;
    if (runner == 0) {
        if (FileCapabilities(who) != 0 && !BecomeStrangerHolding(FileCapabilities(who)))
            ::_exit(testsupport::kNoIdentity);
        ::_exit(body(data));
    }
    int status = 0;
    if (::waitpid(runner, &status, 0) != runner) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ChildSpawnTest, TheClientSeesItsOwnWorldAndNothingOutlivesItsGuardInANamespace) {
    const uid_t self = ::geteuid();
    struct Case {
        const char* name;
        Who who;
        bool turnedOff;
        bool withoutAdmin;
        // Words of the one line that the log says of the start.
        const char* said;
    };
    const char* const inUser = "inside a user namespace that maps this user";
    const char* const alone = "without a user namespace (the adapter holds CAP_SYS_ADMIN";
    const Case cases[] = {
        {"this user, in a namespace", Who::kSelf, false, false, self == 0 ? alone : inUser},
        {"another user, in a namespace", Who::kStranger, false, false, inUser},
        // An adapter with a file capability, and its guard the same program: what the client
        // never holds costs it no namespace.
        {"another user holding a file capability, in a namespace", Who::kStrangerHolding, false,
         false, inUser},
        // With CAP_SYS_ADMIN among them the guard is started without a user namespace, and
        // holds them for the session.
        {"another user holding CAP_SYS_ADMIN as a file capability, in a namespace",
         Who::kStrangerAdmin, false, false, alone},
        {"this user, the namespace turned off", Who::kSelf, true, false,
         "(NEXAL_CLIENT_NAMESPACE turns it off)"},
        {"root without CAP_SYS_ADMIN", Who::kSelf, false, true,
         "(the adapter runs as root without CAP_SYS_ADMIN: "},
    };
    const bool rootAllows = self == 0 && MachineAllowsNamespace();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool stranger = c.who != Who::kSelf;
        if ((stranger || c.withoutAdmin) && !testsupport::NoStrangers().empty()) {
            std::cout << "skipped \"" << c.name << "\": " << testsupport::NoStrangers() << "\n";
            continue;
        }
        testsupport::TempDir dir;
        // The stranger writes the notes here.
        ::chmod(dir.Path().c_str(), 0777);
        // Another user's file, and a file to give to them.
        std::ofstream(dir.File("secret")) << "theirs\n";
        std::ofstream(dir.File("owned")) << "ours\n";
        ::chmod(dir.File("secret").c_str(), 0600);
        const bool rooted = self == 0 && ::chown(dir.File("secret").c_str(), 1, 1) == 0;
        Scenario scenario{dir.Path(), c.turnedOff, c.withoutAdmin, ""};
        if (FileCapabilities(c.who) != 0) {
            scenario.guard = dir.File("nexal-dap");
            std::error_code copied;
            std::filesystem::copy_file(NEXAL_DAP, scenario.guard, copied);
            if (copied || ::chmod(scenario.guard.c_str(), 0755) != 0 ||
                !GiveFileCapability(scenario.guard, FileCapabilities(c.who))) {
                std::cout << "skipped \"" << c.name << "\": no file capability can be given here\n";
                continue;
            }
        }
        const int status = RunApart(c.who, RunScenario, &scenario);
        std::map<std::string, std::string> r = Results(dir.File("result"));
        // Whatever the case left, killed before anything is judged.
        for (const char* left : {"daemon", "child", "client"}) {
            const pid_t pid = std::atoi(Read(dir.File(left)).c_str());
            if (pid > 1 && !Gone(pid)) ::kill(pid, SIGKILL);
        }
        // The built adapter may be out of the stranger's reach (a build in a private home).
        if (stranger && r["spawn-error"] == std::to_string(EACCES)) {
            std::cout << "skipped \"" << c.name << "\": user " << kStrangerUid
                      << " may not run " << NEXAL_DAP << "\n";
            continue;
        }
        if (FileCapabilities(c.who) != 0 && status == testsupport::kNoIdentity) {
            std::cout << "skipped \"" << c.name << "\": this process holds no such capabilities\n";
            continue;
        }
        ASSERT_EQ(status, 0);
        // What the start needs: a PID namespace alone with CAP_SYS_ADMIN, as root has it here.
        const bool allowed = c.who == Who::kStrangerAdmin ? rootAllows : r["allowed"] == "1";
        const bool contained = r["contained"] == "1";
        if (!c.turnedOff && !c.withoutAdmin && !allowed) {
            std::cout << "skipped \"" << c.name
                      << "\": this machine gives no PID namespace to this user\n";
            EXPECT_FALSE(contained);
            continue;
        }
        EXPECT_EQ(contained, !c.turnedOff && !c.withoutAdmin);
        const std::string log = Whole(dir.File("log"));
        std::size_t lines = 0;
        for (std::size_t at = log.find("client programs start "); at != std::string::npos;
             at = log.find("client programs start ", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1U) << log;
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        const uid_t user = stranger ? kStrangerUid : self;
        const gid_t group = stranger ? static_cast<gid_t>(kStrangerUid) : ::getegid();
        EXPECT_EQ(Read(dir.File("uid")), std::to_string(user));
        EXPECT_EQ(Read(dir.File("gid")), std::to_string(group));
        EXPECT_EQ(Read(dir.File("folder")), dir.Path());
        EXPECT_EQ(Read(dir.File("mark")), "kept");
        // A fresh program's signals, whatever the adapter's were and whichever way it started.
        EXPECT_EQ(Read(dir.File("ignored")), "0000000000000000");
        EXPECT_EQ(Read(dir.File("blocked")), "0000000000000000");
        // Nothing that the guard's start lent it to set the client's id stays with either; a
        // guard that has CAP_SYS_ADMIN from its own file capabilities keeps them, the client
        // never has them.
        if (user != 0) {
            EXPECT_EQ(Read(dir.File("held")), std::string(3 * 16, '0'));
            const unsigned kept = c.who == Who::kStrangerAdmin ? FileCapabilities(c.who) : 0;
            char guardHeld[2 * 16 + 1] = {};
            std::snprintf(guardHeld, sizeof guardHeld, "%016x%016x", kept, 0U);
            EXPECT_EQ(r["guard-held"], guardHeld);
        }
        // Root's rights over other users' files and the low ports are root's here too.
        if (rooted) {
            const std::string rights = user == 0 ? "1" : "0";
            EXPECT_EQ(Read(dir.File("read")), rights);
            EXPECT_EQ(Read(dir.File("chown")), rights);
            EXPECT_EQ(Read(dir.File("bind")), rights);
        }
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

// A client that notes its process id as it sees it ($$) and as this test does, and waits.
const char kIdClient[] = "read -r outside _ < /proc/self/stat\n"
                         "echo \"$$ $outside\" > ids.part && mv ids.part ids\n"
                         "exec sleep 600\n";

// A user who may not run the built adapter (a build in a private home).
constexpr int kMayNotRun = 14;

// Two sessions' guards, started one right after the other, in folder/1 and folder/2: each notes
// "guard inside outside" in its folder's result once its client has noted its ids.
int RunTwoSessions(void* data) {
    const std::string& folder = *static_cast<const std::string*>(data);
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    platform::SetChildGuardProgram(NEXAL_DAP);
    platform::GuardedChild sessions[2];
    for (int i = 0; i < 2; ++i) {
        const std::string own = folder + "/" + std::to_string(i + 1);
        int error = 0;
        if (StartGuarded(own, kIdClient, &sessions[i], &error) == 0)
            return error == EACCES ? kMayNotRun : 11;
    }
    int failed = 0;
    for (int i = 0; i < 2; ++i) {
        const std::string own = folder + "/" + std::to_string(i + 1);
        if (!sessions[i].contained || !WaitForFile(own + "/ids", 10000)) failed = 12;
        std::ofstream(own + "/result") << sessions[i].guard << " " << Read(own + "/ids") << "\n";
    }
    for (platform::GuardedChild& session : sessions) {
        ::kill(session.guard, SIGKILL);
        ::waitpid(session.guard, nullptr, 0);
        platform::CloseGuarded(&session);
    }
    return failed;
}

// No two sessions' clients share a process id, and the id a client sees names no other process
// outside than its own guard: it is the client's own id outside where the guard could make it
// so, else its guard's, which no other process can have while the guard lives. (Every client
// was process 2 once: two at once each believed, by a pid file, that it ran alone.)
TEST(ChildSpawnTest, TwoClientsAtOnceHaveIdsOfTheirOwn) {
    if (!MachineAllowsNamespace())
        GTEST_SKIP() << "this machine gives no PID namespace to this user";
    for (const bool stranger : {false, true}) {
        SCOPED_TRACE(stranger ? "another user" : "this user");
        if (stranger && !testsupport::NoStrangers().empty()) continue;
        testsupport::TempDir dir;
        std::string folder = dir.Path();
        for (const char* own : {"", "/1", "/2"}) {
            ::mkdir((folder + own).c_str(), 0777);
            ::chmod((folder + own).c_str(), 0777);
        }
        const int status =
            RunApart(stranger ? Who::kStranger : Who::kSelf, RunTwoSessions, &folder);
        if (stranger && status == kMayNotRun) {
            std::cout << "skipped another user: user " << kStrangerUid << " may not run "
                      << NEXAL_DAP << "\n";
            continue;
        }
        ASSERT_EQ(status, 0);
        pid_t inside[2] = {};
        for (int i = 0; i < 2; ++i) {
            std::ifstream result(folder + "/" + std::to_string(i + 1) + "/result");
            pid_t guard = 0;
            pid_t outside = 0;
            ASSERT_TRUE(result >> guard >> inside[i] >> outside);
            EXPECT_TRUE(inside[i] == outside || inside[i] == guard)
                << "the client is " << inside[i] << " inside, " << outside
                << " outside, its guard " << guard;
        }
        EXPECT_NE(inside[0], inside[1]);
    }
}

} // namespace
