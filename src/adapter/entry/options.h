// The command line as an option map: "--name=value", "--name value" and a bare "--name".
#pragma once

#include <map>
#include <string>

using OptionMap = std::map<std::string, std::string>;

// The options among the arguments after the program name. An argument that does not begin with
// '-' is skipped unless it is the value of the option before it; a later option replaces an
// earlier one of the same name.
OptionMap ParseArguments(int argc, char* argv[]);

bool HasArgument(const OptionMap& options, const std::string& name);

// The decimal number at the start of the text (leading blanks and a sign allowed, the rest
// ignored); false when there is none or it does not fit in 32 bits.
bool ReadOptionNumber(const std::string& text, int* value);
