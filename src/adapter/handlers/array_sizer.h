// ArraySizer: asks the server for the sizes of arrays, with LEN() evaluations, for the variables
// handler. It holds no data; the live session keeps one.
#pragma once

#include "adapter/dap/bodies.h"
#include "lib_base/stringz.h"

#include <QList>
#include <QString>

class TDebuggerThread;

class ArraySizer {
public:
    ArraySizer() = default;
    virtual ~ArraySizer() = default;

    // The element count of the named array as the server gives it ("NIL" reads "0"); "0" when no
    // answer comes.
    tString ArrayLength(TDebuggerThread* thread, const QString& name);
    // Each variable whose type is "A" gets the value "{size=N}" and, when N is not blank, N
    // elements in namedVariables.
    void FillArraySizes(TDebuggerThread* thread, DAP::VariableList& list);
};
