// The wiring of the DAP channel's input: the standard-input reader's bytes to the framer.
#pragma once

class tConsoleCin;
class tDAPMsg;

namespace DAP {

// Connects the reader's bytes to the framer's input (queued: the reader runs on its own thread).
// Start the reader only after this, so that no byte goes without a receiver.
void WireReader(tConsoleCin* reader, tDAPMsg* framer);

} // namespace DAP
