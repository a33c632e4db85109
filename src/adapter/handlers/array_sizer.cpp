/*
 * Asks the server to evaluate LEN() of each array variable and writes the answer into the
 * variable's DAP value and child count.
 */
#include "adapter/handlers/array_sizer.h"

#include "adapter/handlers/server_requests.h"
#include "adapter/handlers/variable_text.h"

tString ArraySizer::ArrayLength(TDebuggerThread* thread, const QString& name) {
    const QString expression = QStringLiteral("LEN(%1)").arg(name);
    EvalAnswer answer;
    if (!EvaluateOnServer(thread, expression.toLocal8Bit(), &answer)) return tString("0");
    // A failed evaluation and a NIL answer both read as "0".
    if (answer.value == "NIL") return tString("0");
    return tString(answer.value.constData(), answer.value.size());
}

void ArraySizer::FillArraySizes(TDebuggerThread* thread, DAP::VariableList& list) {
    for (DAP::Variable& variable : list) {
        if (variable.type != QLatin1String("A")) continue;
        const tString n = ArrayLength(thread, variable.name);
        const QString size = QString::fromLocal8Bit(n.c_str(), n.Length());
        variable.value = variabletext::ArraySize(size);
        // An answer that is not a number makes toInt give 0.
        if (!n.IsBlank()) variable.namedVariables = size.trimmed().toInt();
    }
}
