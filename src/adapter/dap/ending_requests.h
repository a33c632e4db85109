// The ending requests (disconnect, terminate): the end watch (entry/end_watch.h) acts on one that
// the main thread has not taken in time, since the main thread may be the one that is stuck.
//
// The check reads what the main thread will take, as it was read (received.h): a request that the
// JSON reader and the decoder took, whose command the request table serves as disconnect or
// terminate. A member of that name nested in its arguments, or the words inside a string, never
// count; nor does a frame that the reader or the decoder refuses (a top-level number "01",
// invalid UTF-8, nesting deeper than the reader allows, a seq that is no whole number): the main
// thread answers it as refused, and the session goes on.
#pragma once

namespace DAP {

struct Received;

bool IsEndingRequest(const Received& received);

} // namespace DAP
