// The boundary between the controller's slots and Qt's event loop. An exception that leaves a
// slot reaches the loop, which cannot handle it: the process ends through std::terminate. A reply
// or command from a broken or hostile peer must never do that, so every slot runs its work
// through CatchEscaped and turns what escapes into a failed response or a log line.
#pragma once

#include <QString>

#include <functional>

// Runs the work. When an exception escapes it (the library's tAssertException* and
// tConnnErrorException*, which are deleted here, TRemoteException, std::exception or anything
// else), logs "<where>: <text>", stores the exception's text in failure and returns false. A
// thread's forced unwind passes through.
bool CatchEscaped(const char* where, const std::function<void()>& work, QString* failure);
