// Between the program's 8-bit texts (code page 1252) and the wide texts of the 7z engine.
#pragma once

#include <string>

// Every byte as the character code page 1252 gives it; the five bytes the code page leaves
// unassigned keep their own value, so that any text comes back unchanged.
std::wstring WideFromText(const char* text);
// The reverse; a character that code page 1252 cannot hold becomes '?'.
std::string TextFromWide(const std::wstring& text);
// An entry's path as the engine gives it ('\' between folders) in the program's text, spelled as
// the archive itself lists it ('/' between folders): the name that words about the entry quote.
std::string ListedPath(const std::wstring& path);
