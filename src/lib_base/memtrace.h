// Per-thread memory accounting and its trace file.
//
// Library threads register their accounting record as they start; while the process-wide switch
// is on and a registered thread counts, the hooks below add and subtract sizes in the thread's
// own record, and a thread that traces writes one line per change to "./tmi.log" (only when that
// file already existed when tracing was switched on). Nothing in this program switches counting
// on: the hooks then return at their first test.
#pragma once

#include "lib_base/memory.h"

#include <cstddef>
#include <cstdint>

class tThread;

// Sets the switch; opens "./tmi.log" (truncated) when it exists and no trace file is open.
// Returns the result of the existence test or of the open.
int EnableMemTrace();
void DisableMemTrace();
bool MemTraceEnabled();

// The default for new library threads, and counting for the calling thread.
void SetMemAccounting(bool on);
void SetThreadCounting(bool on);
bool MemAccountingDefault();
void EnableThreadCounting();
void DisableThreadCounting();
void MemTraceOn();
void MemTraceOff();

tMemRecord* RegisterThreadMemory(tThread* thread);
void UnregisterThreadMemory();

void MemIncrObject(void* object);
void MemDecrObject(void* object);
void MemIncrSize(std::size_t size);
void MemDecrSize(std::size_t size);
void SetMemSizeValue(std::int64_t value);
std::int64_t CurrentMemSize();
std::int64_t CurrentBlockBalance();
// Another thread's size (its record as RegisterThreadMemory returned it); a racing value is
// good enough for a diagnostic.
std::int64_t QueryMemSize(tMemRecord* record);

// Lines on the console sink when the size is negative.
void YBCheckMemSize(const char* function, const char* file, int line);
void YBCheckMemSizeOf(std::int64_t size, const char* function, const char* file, int line);

const char* MemKindName(int kind);
