// The one-letter codes the server's debugger messages carry: the answer to a get-action, which
// says what the program does next, and the kind of a variable-list request. The server reads the
// letters as bytes; nowhere else in the adapter are they written as bare characters.
#pragma once

// The answer to a get-action.
enum class Action : char {
    // No execution command has been given yet: the server delegate, which never receives one,
    // repeats this (a zero byte) where it would repeat the last command.
    None = '\0',
    EndProgram = '1',
    StepIn = '2',
    Next = '3',
    Run = '4',
    StepOut = '6',
};

// What a variable-list request (MESSAGE_YB_DBGGETENV and its 4GL form) asks for.
enum class ScopeKind : char {
    Public = '1',
    Private = '2',
    Local = '3',
    Static = '5',
    Table = '6',
    // The fields of one open table, named in the request.
    TableFields = '7',
    // The members of one array or object, named in the request.
    Members = 'O',
};

// The byte the server reads.
constexpr char Letter(Action action) {
    return static_cast<char>(action);
}
constexpr char Letter(ScopeKind kind) {
    return static_cast<char>(kind);
}
