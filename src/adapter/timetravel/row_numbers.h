// Numbers read from a replay database's rows. The import writes 32-bit numbers; a column that
// holds anything else (a number beyond int's range, as a crafted database may) is not cut to 32
// bits, where it would stand for another row, but read as a number no import writes.
#pragma once

#include "adapter/replay/replay_database.h"

#include <climits>

namespace timetravel {

// The column's number as an int when it lies in low..INT_MAX (NULL reads as 0).
inline bool Narrow(const ReplayRow& row, int column, long long low, int* value) {
    const long long read = row.integer(column);
    if (read < low || read > INT_MAX) return false;
    *value = static_cast<int>(read);
    return true;
}

// An id, or -1 for NULL.
inline bool IdOr(const ReplayRow& row, int column, int* value, long long low = 0) {
    *value = -1;
    return row.isNull(column) || Narrow(row, column, low, value);
}

} // namespace timetravel
