/*
 * Builds and sends one request message per function through two helpers. Make creates the message
 * on the session channel or on channel 1, and Send hands it to the thread's SendMessage and
 * settles who owns it afterwards. Each sender rejects a null thread, directly or in its template,
 * then copies its arguments into the message's fields and returns what Send returns. Three
 * templates serve families of messages with identical field layouts. Only SendDbgStarted and
 * SendDbgStopServer pass wait as false; every other sender waits for the answer.
 */
#include "lib_comm_toolchains/dbgsend.h"

#include "lib_comm_toolchains/terminal_thread.h"
#include "remote/tconnectionsocket.h"

#include <memory>

namespace {

// The debugger's requests within a session go on the channel the server gave in its session
// information; everything else on channel 1.
enum class On { ChannelOne, Session };

// Passes the chosen channel number to the message's constructor; the session channel is read from
// the thread at every call, not kept here.
template <class M>
std::unique_ptr<M> Make(TDebuggerThread* thread, On on) {
    return std::make_unique<M>(on == On::Session ? thread->GetSessionChannel() : 1);
}

// The message after a successful send; a failed one is deleted here.
template <class M>
M* Send(TDebuggerThread* thread, std::unique_ptr<M> message, bool wait = true) {
    // Any nonzero result from SendMessage counts as failure; returning nullptr lets the unique_ptr
    // delete the message, so a caller cannot tell a failed send from a null thread.
    if (thread->SendMessage(message.get(), wait) != 0) return nullptr;
    // release gives up ownership without deleting; who frees the message from here depends on
    // whether the send waited.
    return message.release();
}

} // namespace

// Goes on channel 1 although it sits with the session requests, and does not wait for an answer.
MESSAGE_YB_DBGSTARTED* SendDbgStarted(TDebuggerThread* thread, bool enableProfile,
                                      bool enableMultiThread) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGSTARTED>(thread, On::ChannelOne);
    m->enableProfile = enableProfile;
    m->enableMultiThread = enableMultiThread;
    return Send(thread, std::move(m), false);
}

MESSAGE_YB_DBGSETBREAK* SendDbgSetBreak(TDebuggerThread* thread, bool set, tString source,
                                        int32_t line, tString text) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGSETBREAK>(thread, On::Session);
    m->set = set;
    m->source = source;
    m->line = line;
    m->extraText = text;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGSTACK* SendDbgStack(TDebuggerThread* thread) {
    if (thread == nullptr) return nullptr;
    return Send(thread, Make<MESSAGE_YB_DBGSTACK>(thread, On::Session));
}

// kind and frame are stored in the fields scope and level, so the caller's names and the message's
// differ.
MESSAGE_YB_DBGGETENV* SendDbgGetEnv(TDebuggerThread* thread, char kind, int32_t frame,
                                    tStringList names) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGGETENV>(thread, On::Session);
    m->scope = kind;
    m->level = frame;
    m->names = names;
    return Send(thread, std::move(m));
}

// Same field layout as SendDbgGetEnv on a different message class; a change to one sender's fields
// is not carried to the other.
MESSAGE_YB_DBGGETENV4GL* SendDbgGetEnv4GL(TDebuggerThread* thread, char kind, int32_t frame,
                                          tStringList names) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGGETENV4GL>(thread, On::Session);
    m->scope = kind;
    m->level = frame;
    m->names = names;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGDISCONNECT* SendDbgDisconnect(TDebuggerThread* thread) {
    if (thread == nullptr) return nullptr;
    // The connection is checked before any message is built, so on a dropped connection nothing is
    // created or sent and the result is nullptr, the same as for a failed send.
    TConnectionSocket* connection = thread->GetConnection();
    if (connection == nullptr || !connection->IsConnected()) return nullptr;
    return Send(thread, Make<MESSAGE_YB_DBGDISCONNECT>(thread, On::Session));
}

MESSAGE_YB_DBGEVAL* SendDbgEval(TDebuggerThread* thread, tString expression) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGEVAL>(thread, On::Session);
    m->expression = expression;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGEVAL4GL* SendDbgEval4GL(TDebuggerThread* thread, tString expression) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGEVAL4GL>(thread, On::Session);
    m->expression = expression;
    return Send(thread, std::move(m));
}

// From here on every sender uses channel 1, whatever session is open.
MESSAGE_YB_PULSESERVER* SendPulseServer(TDebuggerThread* thread) {
    if (thread == nullptr) return nullptr;
    return Send(thread, Make<MESSAGE_YB_PULSESERVER>(thread, On::ChannelOne));
}

MESSAGE_YB_DBGGETSERVERTYPE* SendDbgGetServerType(TDebuggerThread* thread) {
    if (thread == nullptr) return nullptr;
    return Send(thread, Make<MESSAGE_YB_DBGGETSERVERTYPE>(thread, On::ChannelOne));
}

MESSAGE_YB_DBGGETBUILD* SendDbgGetBuild(TDebuggerThread* thread) {
    if (thread == nullptr) return nullptr;
    return Send(thread, Make<MESSAGE_YB_DBGGETBUILD>(thread, On::ChannelOne));
}

MESSAGE_YB_GETSERVERVERSION* SendGetServerVersion(TDebuggerThread* thread) {
    if (thread == nullptr) return nullptr;
    return Send(thread, Make<MESSAGE_YB_GETSERVERVERSION>(thread, On::ChannelOne));
}

MESSAGE_YB_EXCHANGE_CRYPTO_KEYS* SendExchangeCryptoKeys(TDebuggerThread* thread, tString text,
                                                        const tBinaryData& key) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_EXCHANGE_CRYPTO_KEYS>(thread, On::ChannelOne);
    m->arg1 = text;
    // The key's bytes reach arg2 through CopyTo rather than assignment.
    key.CopyTo(m->arg2);
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGPSWADM* SendDbgPswAdm(TDebuggerThread* thread, tString a, tString b, tString c) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGPSWADM>(thread, On::ChannelOne);
    m->arg1 = a;
    m->arg2 = b;
    m->arg3 = c;
    return Send(thread, std::move(m));
}

// Unlike SendDbgPswAdm with its three texts, this variant carries one binary argument in arg1.
MESSAGE_YB_DBGPSWADM_SEC* SendDbgPswAdmSec(TDebuggerThread* thread, const tBinaryData& data) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGPSWADM_SEC>(thread, On::ChannelOne);
    data.CopyTo(m->arg1);
    return Send(thread, std::move(m));
}

// Fields go out in argument order: text, time as a double, then a and b.
MESSAGE_YB_DBGSTARTBUILD* SendDbgStartBuild(TDebuggerThread* thread, tString text, double time,
                                            int32_t a, int32_t b) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGSTARTBUILD>(thread, On::ChannelOne);
    m->arg1 = text;
    m->arg2 = time;
    m->arg3 = a;
    m->arg4 = b;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGENDBUILD* SendDbgEndBuild(TDebuggerThread* thread, bool flag) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGENDBUILD>(thread, On::ChannelOne);
    m->arg1 = flag;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGISCOMPILED* SendDbgIsCompiled(TDebuggerThread* thread, tString name, uint32_t value) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGISCOMPILED>(thread, On::ChannelOne);
    m->arg1 = name;
    m->arg2 = value;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGGETCOMPPARS* SendDbgGetCompPars(TDebuggerThread* thread) {
    if (thread == nullptr) return nullptr;
    return Send(thread, Make<MESSAGE_YB_DBGGETCOMPPARS>(thread, On::ChannelOne));
}

namespace {

// The four senders of a program or resource: text, date-time, number and the bytes.
template <class M>
M* SendSource(TDebuggerThread* thread, tString name, double time, int32_t value,
              const tBinaryData& data) {
    // Each instantiation needs a message class with arg1 to arg4 of these types; SendDbgCompile,
    // SendDbgCompile4GL and SendDbgSaveRes differ only in that class.
    if (thread == nullptr) return nullptr;
    auto m = Make<M>(thread, On::ChannelOne);
    m->arg1 = name;
    m->arg2 = time;
    m->arg3 = value;
    data.CopyTo(m->arg4);
    return Send(thread, std::move(m));
}

} // namespace

MESSAGE_YB_DBGCOMPILE* SendDbgCompile(TDebuggerThread* thread, tString name, double time,
                                      int32_t value, const tBinaryData& data) {
    return SendSource<MESSAGE_YB_DBGCOMPILE>(thread, name, time, value, data);
}

// Unlike SendDbgCompile, takes only the bytes, placed in arg1.
MESSAGE_YB_DBGCOMPILE_SEC* SendDbgCompileSec(TDebuggerThread* thread, const tBinaryData& data) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGCOMPILE_SEC>(thread, On::ChannelOne);
    data.CopyTo(m->arg1);
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGCOMPILE4GL* SendDbgCompile4GL(TDebuggerThread* thread, tString name, double time,
                                            int32_t value, const tBinaryData& data) {
    return SendSource<MESSAGE_YB_DBGCOMPILE4GL>(thread, name, time, value, data);
}

MESSAGE_YB_DBGSAVERES* SendDbgSaveRes(TDebuggerThread* thread, tString name, double time,
                                      int32_t value, const tBinaryData& data) {
    return SendSource<MESSAGE_YB_DBGSAVERES>(thread, name, time, value, data);
}

MESSAGE_YB_DBGTMPDIR* SendDbgTmpDir(TDebuggerThread* thread, tString text) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGTMPDIR>(thread, On::ChannelOne);
    m->arg1 = text;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGMAP* SendDbgMap(TDebuggerThread* thread, tString text) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGMAP>(thread, On::ChannelOne);
    m->arg1 = text;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGGETWSDL* SendDbgGetWsdl(TDebuggerThread* thread, tString a, tString b) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGGETWSDL>(thread, On::ChannelOne);
    m->arg1 = a;
    m->arg2 = b;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGSNDPATCHCLIENT* SendDbgSndPatchClient(TDebuggerThread* thread, tString a, tString b,
                                                    tString c, int32_t value) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGSNDPATCHCLIENT>(thread, On::ChannelOne);
    m->arg1 = a;
    m->arg2 = b;
    m->arg3 = c;
    m->arg4 = value;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGGENPATCH* SendDbgGenPatch(TDebuggerThread* thread, tString a, tString b, tString c,
                                        int32_t value, tStringList list) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGGENPATCH>(thread, On::ChannelOne);
    m->arg1 = a;
    m->arg2 = b;
    // value is written before c: with a = "x", b = "y", c = "z", value = 5, arg1 to arg5 become
    // "x", "y", 5, "z", list.
    m->arg3 = value;
    m->arg4 = c;
    m->arg5 = list;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGVALIDPATCH* SendDbgValidPatch(TDebuggerThread* thread, tString a, tString b) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGVALIDPATCH>(thread, On::ChannelOne);
    m->arg1 = a;
    m->arg2 = b;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGAPPLYPATCH* SendDbgApplyPatch(TDebuggerThread* thread, tString a, tString b,
                                            bool flag) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGAPPLYPATCH>(thread, On::ChannelOne);
    // The suffix is added before b is stored, so with flag false and b = "abc", arg2 becomes
    // "abc|FORCEDT" while arg3 still carries false.
    if (!flag) b.AppendChars("|FORCEDT");
    m->arg1 = a;
    m->arg2 = b;
    m->arg3 = flag;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGGETPATCHINFO* SendDbgGetPatchInfo(TDebuggerThread* thread, tString a, tString b) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGGETPATCHINFO>(thread, On::ChannelOne);
    m->arg1 = a;
    m->arg2 = b;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGGETPATCHDIR* SendDbgGetPatchDir(TDebuggerThread* thread, tString a, tString b,
                                              bool flag) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGGETPATCHDIR>(thread, On::ChannelOne);
    m->arg1 = a;
    m->arg2 = b;
    m->arg3 = flag;
    return Send(thread, std::move(m));
}

// The number and text go in the fields number and handleText, not in argN fields like the other
// maintenance requests.
MESSAGE_YB_DBGCLEANUP* SendDbgCleanup(TDebuggerThread* thread, int32_t number, tString text) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGCLEANUP>(thread, On::ChannelOne);
    m->number = number;
    m->handleText = text;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGCPYFILE* SendDbgCpyFile(TDebuggerThread* thread, tString from, tString to,
                                      bool flag) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGCPYFILE>(thread, On::ChannelOne);
    m->arg1 = from;
    m->arg2 = to;
    m->arg3 = flag;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGDELPRG* SendDbgDelPrg(TDebuggerThread* thread, tStringList names) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGDELPRG>(thread, On::ChannelOne);
    m->arg1 = names;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGDEFRAGRPO* SendDbgDefragRpo(TDebuggerThread* thread, bool flag) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGDEFRAGRPO>(thread, On::ChannelOne);
    m->arg1 = flag;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGSTOPSERVER* SendDbgStopServer(TDebuggerThread* thread) {
    if (thread == nullptr) return nullptr;
    // Not waited for, like SendDbgStarted; SendDbgStopServerSec, by contrast, waits.
    return Send(thread, Make<MESSAGE_YB_DBGSTOPSERVER>(thread, On::ChannelOne), false);
}

MESSAGE_YB_DBGSTOPSERVER_SEC* SendDbgStopServerSec(TDebuggerThread* thread) {
    if (thread == nullptr) return nullptr;
    return Send(thread, Make<MESSAGE_YB_DBGSTOPSERVER_SEC>(thread, On::ChannelOne));
}

MESSAGE_YB_DBGGETUSERS* SendDbgGetUsers(TDebuggerThread* thread) {
    if (thread == nullptr) return nullptr;
    return Send(thread, Make<MESSAGE_YB_DBGGETUSERS>(thread, On::ChannelOne));
}

namespace {

// Shared by the two kill requests, whose messages have the same fields: two texts, the handle,
// then a third text.
template <class M>
M* SendUserCommand(TDebuggerThread* thread, tString a, tString b, uint32_t handle, tString c) {
    if (thread == nullptr) return nullptr;
    auto m = Make<M>(thread, On::ChannelOne);
    m->arg1 = a;
    m->arg2 = b;
    m->arg3 = handle;
    m->arg4 = c;
    return Send(thread, std::move(m));
}

} // namespace

MESSAGE_YB_DBGKILLUSER* SendDbgKillUser(TDebuggerThread* thread, tString a, tString b,
                                        uint32_t handle, tString c) {
    return SendUserCommand<MESSAGE_YB_DBGKILLUSER>(thread, a, b, handle, c);
}

MESSAGE_YB_DBGAPPKILLUSER* SendDbgAppKillUser(TDebuggerThread* thread, tString a, tString b,
                                              uint32_t handle, tString c) {
    return SendUserCommand<MESSAGE_YB_DBGAPPKILLUSER>(thread, a, b, handle, c);
}

MESSAGE_YB_DBGMESSAGE* SendDbgMessage(TDebuggerThread* thread, tString a, tString b,
                                      uint32_t handle, tString c, tString d) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGMESSAGE>(thread, On::ChannelOne);
    m->arg1 = a;
    m->arg2 = b;
    m->arg3 = handle;
    m->arg4 = c;
    m->arg5 = d;
    return Send(thread, std::move(m));
}

// SendDbgSetStatus and SendMntSetStatus each carry only the flag in arg1 but use separate message
// classes.
MESSAGE_YB_DBGSETSTATUS* SendDbgSetStatus(TDebuggerThread* thread, bool flag) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_DBGSETSTATUS>(thread, On::ChannelOne);
    m->arg1 = flag;
    return Send(thread, std::move(m));
}

MESSAGE_YB_DBGGETSTATUS* SendDbgGetStatus(TDebuggerThread* thread) {
    if (thread == nullptr) return nullptr;
    return Send(thread, Make<MESSAGE_YB_DBGGETSTATUS>(thread, On::ChannelOne));
}

MESSAGE_YB_DBGINIREAD* SendDbgIniRead(TDebuggerThread* thread) {
    if (thread == nullptr) return nullptr;
    return Send(thread, Make<MESSAGE_YB_DBGINIREAD>(thread, On::ChannelOne));
}

MESSAGE_YB_MNTSETSTATUS* SendMntSetStatus(TDebuggerThread* thread, bool flag) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_MNTSETSTATUS>(thread, On::ChannelOne);
    m->arg1 = flag;
    return Send(thread, std::move(m));
}

MESSAGE_YB_MNTGETSTATUS* SendMntGetStatus(TDebuggerThread* thread) {
    if (thread == nullptr) return nullptr;
    return Send(thread, Make<MESSAGE_YB_MNTGETSTATUS>(thread, On::ChannelOne));
}

MESSAGE_YB_MNTCALLPROCEX* SendMntCallProcEx(TDebuggerThread* thread, tString a, tString b,
                                            const tVariantList& values) {
    if (thread == nullptr) return nullptr;
    auto m = Make<MESSAGE_YB_MNTCALLPROCEX>(thread, On::ChannelOne);
    m->arg1 = a;
    m->arg2 = b;
    // The variant list is assigned whole to arg3, after the two texts.
    m->arg3 = values;
    return Send(thread, std::move(m));
}
