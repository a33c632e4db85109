// What --version prints: the program's version and those of the libraries it runs with, as the
// loaded libraries report them (the build's where a library reports none).
#pragma once

#include <string>

std::string VersionText();
