// The test server's script as text, for runs as a process (nexal-test-server SCRIPT).
//
// One statement a line; '#' starts a comment (outside quotes).
//
//   tls                          also listen with TLS (the program makes the certificates)
//   connection                   starts the script of the next accepted connection (the first
//                                one may be left out)
//   hello accept [ATTR]          the answer to the hello (accept is the default):
//   hello refuse CODE              refusal code in byte 17
//   hello redirect NAME PORT       go to another server
//   hello tls [PORT]               switch to TLS, by default to this server's TLS port
//   hello partial N                N bytes of an answer, then close
//   hello none                     close without answering
//   hello garbage                  an answer's length of bytes that are no answer, then wait
//                                  for the client to close
//   expect REC [...]             the next record (acknowledgements pass unless REC expects one);
//                                with fields, the body must equal them, or start with them when
//                                the line ends in "..."
//   send [plain|zlib] REC [; REC ...]   one packet holding the records (framed by size unless
//                                plain or zlib is given)
//   raw HEX                      bytes as they are
//   quiet MS                     nothing arrives for MS milliseconds
//   closed                       the client closes, sending nothing more
//   close                        the server closes
//   sleep MS
//   mark NAME                    writes "mark NAME" on standard output when the script gets there
//
// REC is CODE [ch N] FIELD ..., CODE a name (DBGSTARTED, DBGSETINFO, DBGGETACTION, DBGIDLE,
// DBGEXCEPTION, QUIT, RETURN, ACKL, DBGDISCONNECT, DBGCLEANUP, DBGSTACK, DBGSETBREAK, DBGGETENV,
// DBGGETENV4GL, DBGEVAL, DBGEVAL4GL, PULSESERVER, FLUSHMESSAGES, the file-system commands
// FILEOPEN, FILECREATE, FILEREAD, FILEREADSTRING, FILEWRITE, FILEWRITESTRING, FILESEEK,
// FILESEEK64, FILECLOSE, FILEERROR, GETFILESIZE, CHKSUM32, FILEDIR, FILEEXISTS, EXISTDIR, MAKEDIR,
// REMOVEDIR, FILECOPY, FILERENAME, FILEDELETE, FILESETTIME, FILECHMOD, GETDISKSPACE, ZIPFILE,
// UNZIPFILE, ZZIP, ZUNZIP, ZLIST) or a number (0x8151); the channel is 1 unless given (an expect
// without ch takes any channel).
// FIELD is one little-endian value: b:N (8 bits), c:C (one character), h:N (16 bits), i:N (32),
// l:N (64), d:F (double), s:TEXT (text and a 0; TEXT bare or "quoted" with \" \\ \n \t \xHH),
// bin:HEX (32-bit length, then the bytes), x:HEX (bytes as they are). A string list is i:COUNT
// followed by its s: fields. Numbers are decimal or 0x hexadecimal.
//
//   connection
//   expect DBGSTARTED ...
//   send DBGSETINFO ch 1 i:7
//   expect RETURN ch 1 b:1
//   send DBGGETACTION s:"" s:"main.nx" i:12 s:""
//   expect RETURN c:4
//   send QUIT
//   closed
#pragma once

#include "support/test_server.h"

#include <string>
#include <string_view>
#include <vector>

namespace testserver {

struct Script {
    bool tls = false;
    std::vector<ConnectionScript> connections;
};

// False with "line N: reason" on the first fault.
bool ParseScript(std::string_view text, Script* script, std::string* error);

} // namespace testserver
