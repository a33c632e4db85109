// Between the program's 8-bit texts (code page 1252) and the wide texts of the 7z engine.
#pragma once

#include <string>

// Every byte as the character code page 1252 gives it; the five bytes the code page leaves
// unassigned keep their own value, so that any text comes back unchanged.
std::wstring WideFromText(const char* text);
// The reverse; a character that code page 1252 cannot hold becomes '?'.
std::string TextFromWide(const std::wstring& text);
// The path the engine gives an entry ('\' between folders) in the program's text with '/' between
// folders: what an extraction writes, which takes either separator.
std::string WrittenPath(const std::wstring& path);
// An entry's path as the archive stores it (the engine's kpidListedPath: '/' between folders, a
// '\' one of its characters), in UTF-8: what words about the entry quote. A 7z archive stores
// its names in Unicode, which the program's code page may not hold.
std::string ListedName(const std::wstring& listed);
