// SQLite's heap for a fuzz target: blocks of power-of-two sizes carved from large mappings and
// reused through free lists.
//
// An import makes about a thousand small SQLite allocations per input, and the address
// checker's allocator costs more for each than the statement that asks for it. SQLite itself is
// not instrumented, so the checker's allocator found nothing there; what the target's own code
// reads from SQLite's memory (column texts, error messages) is still checked, since everything
// outside a block's usable bytes, and a freed block until it is reused, stays poisoned.
#pragma once

namespace fuzzsupport {

// Installs the heap; to be called before SQLite is first used. The process is then one thread
// as far as SQLite knows.
void UseSqliteArena();

} // namespace fuzzsupport
