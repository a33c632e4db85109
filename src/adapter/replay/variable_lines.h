// The layouts of the recorded log's variable lines, read at the character positions the recorder
// writes them at. A line that does not have the layout is not rejected: the positions are applied
// as they fall (a pattern that does not match gives the position -1, a character past the end an
// empty text, a scope that is not a digit the local scope).
#pragma once

#include <string>
#include <string_view>

namespace replay {

// "<name> (<type letter>) (<scope digit>) = <value text>"
struct VariableLine {
    std::string_view name;
    std::string_view type;
    int scope = 4;
    std::string_view value;
};
VariableLine ParseVariableLine(std::string_view line);

// The two forms of a value that refers to another variable: "[E]@<name> (..." names a variable
// whose open moment is searched; "[E]<name> (<t>) (<scope>)..." names an array or object seen
// before. The key and, for the second form, the scope digit's text.
struct ValueReference {
    enum Kind { None, OpenMoment, Container } kind = None;
    std::string_view key;
    int scope = 4;
};
ValueReference ParseValueReference(std::string_view value);

// An element of an array ("<name> (<t>) (<s>)[i][j] -> ...") or a member of an object
// ("<name> (<t>) (<s>):member -> ..."); the value is "ARRAY (<n>)", "OBJECT (<n>)" or
// "<type> (...) [<value>]".
struct BlockLine {
    std::string name; // the variable's name and the element's index or member part
    int scope = 4;
    int level = 0;
    std::string type;
    std::string value;
};
BlockLine ParseBlockLine(std::string_view line);

// "<AADD><path> = (<A|O>) (<scope>) -> ARRAY (<n>)": an array or object added to an array.
struct AaddHeader {
    std::string_view path;
    int level = 0;
    std::string_view type;
    std::string value;
    int scope = 4;
};
AaddHeader ParseAaddHeader(std::string_view line);
bool IsAaddHeader(std::string_view line);

// "... -> <t> ... [<value>]": one element of an added array.
struct AaddElement {
    std::string_view type;
    std::string_view value;
};
AaddElement ParseAaddElement(std::string_view line);

// "<OutScope><name> (<t>) (<scope>)"
struct OutScopeLine {
    std::string_view name;
    int scope = 4;
};
OutScopeLine ParseOutScopeLine(std::string_view line);

// A "<RETURN>" line's "[E]<name> (..." part: the name, when the line has one.
bool ParseReturnReference(std::string_view line, std::string_view* name);
// "<name> (<t>) (<scope>) [RF]...": a variable that received the returned value.
struct ReturnedLine {
    std::string_view name;
    int scope = 4;
};
ReturnedLine ParseReturnedLine(std::string_view line);

// The type a plain "<AADD>" value text implies: U, C, L, N or F.
std::string_view InferType(std::string_view value);

// The scope digit at position, clamped to 1..9.
int ScopeAt(std::string_view line, int position);

} // namespace replay
