// BuildVersionMap: the server build names that the adapter knows, with their build timestamps
// (year, month, day, hour, minute, second), which the handshake sends and the 4GL rule compares.
#pragma once

#include <string>

namespace BuildVersionMap {

// The timestamp of a build name (exact, case-sensitive); false for a name not in the table.
bool Lookup(const std::string& build, std::string* timestamp);

// The number of builds in the table.
int Count();

// The build names, in the table's order, separated by ", ".
std::string Names();

} // namespace BuildVersionMap
