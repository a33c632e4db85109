// The wiring of the DAP channel's input: what the reader (of standard input, or of a socket's
// client) framed and read, to the transport on the main thread, which also answers at once what
// the reader turns away at its bound; and, on standard input, the main thread's pause while the
// client takes nothing of what is written to standard output (output_pause.h; a socket server
// pauses its client's input itself).
#pragma once

class tDAPMsg;

namespace DAP {

class InputFrames;

// Connects the reader's pieces to the transport's input. Wire it before the reading starts, so
// that nothing read goes without a receiver.
void WireInput(InputFrames* input, tDAPMsg* transport);

} // namespace DAP
