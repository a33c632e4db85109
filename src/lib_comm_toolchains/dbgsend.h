// The senders of the debugger's requests and of the server maintenance requests: one function
// per message class. Each builds its message (on the session channel for the debugger requests
// of a session, else on channel 1), fills the request fields from its arguments in wire order,
// sends it through the connection thread object and returns it. A waiting sender returns the
// message with its answer fields filled, for the caller to read and delete; the two queued ones
// (SendDbgStarted, SendDbgStopServer) return a message that now belongs to the connection and must
// not be deleted. Null for a null thread or a failed send (the message is then gone).
#pragma once

#include "lib_base/stringz.h"
#include "lib_base/strlist.h"
#include "lib_base/tbinarybuffer.h"
#include "lib_base/variant.h"
#include "messages/catalogue.h"

#include <cstdint>

class TDebuggerThread;

// --- used by the debug session
MESSAGE_YB_DBGSTARTED* SendDbgStarted(TDebuggerThread* thread, bool enableProfile,
                                      bool enableMultiThread);
MESSAGE_YB_DBGSETBREAK* SendDbgSetBreak(TDebuggerThread* thread, bool set, tString source,
                                        int32_t line, tString text);
MESSAGE_YB_DBGSTACK* SendDbgStack(TDebuggerThread* thread);
MESSAGE_YB_DBGGETENV* SendDbgGetEnv(TDebuggerThread* thread, char kind, int32_t frame,
                                    tStringList names);
MESSAGE_YB_DBGGETENV4GL* SendDbgGetEnv4GL(TDebuggerThread* thread, char kind, int32_t frame,
                                          tStringList names);
// Sends nothing unless the thread's connection is connected.
MESSAGE_YB_DBGDISCONNECT* SendDbgDisconnect(TDebuggerThread* thread);
MESSAGE_YB_DBGEVAL* SendDbgEval(TDebuggerThread* thread, tString expression);
MESSAGE_YB_DBGEVAL4GL* SendDbgEval4GL(TDebuggerThread* thread, tString expression);

// --- the rest of the family
MESSAGE_YB_PULSESERVER* SendPulseServer(TDebuggerThread* thread);
MESSAGE_YB_DBGGETSERVERTYPE* SendDbgGetServerType(TDebuggerThread* thread);
MESSAGE_YB_DBGGETBUILD* SendDbgGetBuild(TDebuggerThread* thread);
MESSAGE_YB_GETSERVERVERSION* SendGetServerVersion(TDebuggerThread* thread);
MESSAGE_YB_EXCHANGE_CRYPTO_KEYS* SendExchangeCryptoKeys(TDebuggerThread* thread, tString text,
                                                        const tBinaryData& key);
MESSAGE_YB_DBGPSWADM* SendDbgPswAdm(TDebuggerThread* thread, tString a, tString b, tString c);
MESSAGE_YB_DBGPSWADM_SEC* SendDbgPswAdmSec(TDebuggerThread* thread, const tBinaryData& data);
MESSAGE_YB_DBGSTARTBUILD* SendDbgStartBuild(TDebuggerThread* thread, tString text, double time,
                                            int32_t a, int32_t b);
MESSAGE_YB_DBGENDBUILD* SendDbgEndBuild(TDebuggerThread* thread, bool flag);
MESSAGE_YB_DBGISCOMPILED* SendDbgIsCompiled(TDebuggerThread* thread, tString name, uint32_t value);
MESSAGE_YB_DBGGETCOMPPARS* SendDbgGetCompPars(TDebuggerThread* thread);
MESSAGE_YB_DBGCOMPILE* SendDbgCompile(TDebuggerThread* thread, tString name, double time,
                                      int32_t value, const tBinaryData& data);
MESSAGE_YB_DBGCOMPILE_SEC* SendDbgCompileSec(TDebuggerThread* thread, const tBinaryData& data);
MESSAGE_YB_DBGCOMPILE4GL* SendDbgCompile4GL(TDebuggerThread* thread, tString name, double time,
                                            int32_t value, const tBinaryData& data);
MESSAGE_YB_DBGSAVERES* SendDbgSaveRes(TDebuggerThread* thread, tString name, double time,
                                      int32_t value, const tBinaryData& data);
MESSAGE_YB_DBGTMPDIR* SendDbgTmpDir(TDebuggerThread* thread, tString text);
MESSAGE_YB_DBGMAP* SendDbgMap(TDebuggerThread* thread, tString text);
MESSAGE_YB_DBGGETWSDL* SendDbgGetWsdl(TDebuggerThread* thread, tString a, tString b);
MESSAGE_YB_DBGSNDPATCHCLIENT* SendDbgSndPatchClient(TDebuggerThread* thread, tString a, tString b,
                                                    tString c, int32_t value);
// The arguments come as (a, b, c, value, list); the wire order is a, b, value, c, list.
MESSAGE_YB_DBGGENPATCH* SendDbgGenPatch(TDebuggerThread* thread, tString a, tString b, tString c,
                                        int32_t value, tStringList list);
MESSAGE_YB_DBGVALIDPATCH* SendDbgValidPatch(TDebuggerThread* thread, tString a, tString b);
// The second text goes out with "|FORCEDT" appended when the flag is false.
MESSAGE_YB_DBGAPPLYPATCH* SendDbgApplyPatch(TDebuggerThread* thread, tString a, tString b,
                                            bool flag);
MESSAGE_YB_DBGGETPATCHINFO* SendDbgGetPatchInfo(TDebuggerThread* thread, tString a, tString b);
MESSAGE_YB_DBGGETPATCHDIR* SendDbgGetPatchDir(TDebuggerThread* thread, tString a, tString b,
                                              bool flag);
MESSAGE_YB_DBGCLEANUP* SendDbgCleanup(TDebuggerThread* thread, int32_t number, tString text);
MESSAGE_YB_DBGCPYFILE* SendDbgCpyFile(TDebuggerThread* thread, tString from, tString to, bool flag);
MESSAGE_YB_DBGDELPRG* SendDbgDelPrg(TDebuggerThread* thread, tStringList names);
MESSAGE_YB_DBGDEFRAGRPO* SendDbgDefragRpo(TDebuggerThread* thread, bool flag);
MESSAGE_YB_DBGSTOPSERVER* SendDbgStopServer(TDebuggerThread* thread);
MESSAGE_YB_DBGSTOPSERVER_SEC* SendDbgStopServerSec(TDebuggerThread* thread);
MESSAGE_YB_DBGGETUSERS* SendDbgGetUsers(TDebuggerThread* thread);
MESSAGE_YB_DBGKILLUSER* SendDbgKillUser(TDebuggerThread* thread, tString a, tString b,
                                        uint32_t handle, tString c);
MESSAGE_YB_DBGAPPKILLUSER* SendDbgAppKillUser(TDebuggerThread* thread, tString a, tString b,
                                              uint32_t handle, tString c);
MESSAGE_YB_DBGMESSAGE* SendDbgMessage(TDebuggerThread* thread, tString a, tString b,
                                      uint32_t handle, tString c, tString d);
MESSAGE_YB_DBGSETSTATUS* SendDbgSetStatus(TDebuggerThread* thread, bool flag);
MESSAGE_YB_DBGGETSTATUS* SendDbgGetStatus(TDebuggerThread* thread);
MESSAGE_YB_DBGINIREAD* SendDbgIniRead(TDebuggerThread* thread);
MESSAGE_YB_MNTSETSTATUS* SendMntSetStatus(TDebuggerThread* thread, bool flag);
MESSAGE_YB_MNTGETSTATUS* SendMntGetStatus(TDebuggerThread* thread);
MESSAGE_YB_MNTCALLPROCEX* SendMntCallProcEx(TDebuggerThread* thread, tString a, tString b,
                                            const tVariantList& values);
