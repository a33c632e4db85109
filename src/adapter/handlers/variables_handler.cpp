/*
 * Loads a stopped frame's variable lists from the server and answers scopes, variables, evaluate
 * and assignment from them. Each scope's list and count live in members reached through
 * ScopeSlot's pointers to members, and each load replaces them. Structured variables and table
 * entries are registered in two maps, frame and name key to reference and reference to variable,
 * so a variable keeps its reference across loads. A scope reference is answered from the kept
 * list; a registered variable's reference asks the server for its members.
 */
#include "adapter/handlers/variables_handler.h"

#include "adapter/handlers/array_sizer.h"
#include "adapter/handlers/env_reply.h"
#include "adapter/handlers/server_requests.h"
#include "adapter/handlers/variable_text.h"
#include "platform/log.h"

#include <algorithm>
#include <exception>

using DAP::Variable;

// Ties a scope kind to its shown name and to the members holding its list and count, so one load
// path fills every scope.
struct VariablesHandler::ScopeSlot {
    ScopeKind kind;
    const char* name;
    std::unique_ptr<DAP::VariableList> VariablesHandler::*list;
    int VariablesHandler::*count;
};

namespace {

constexpr const char* kReadError = "Erro na leitura do retorno de YB_DBGGETENV (tabelas)";

// A variable as every load starts it: character values between double quotes, no reference.
Variable FromRecord(const EnvRecord& record, const QString& scope) {
    Variable v;
    v.scope = scope;
    v.name = record.name;
    v.type = record.type;
    v.value = variabletext::Plain(record.type, record.value);
    v.variablesReference = 0;
    return v;
}

} // namespace

VariablesHandler::VariablesHandler(TDebuggerThread* thread, ArraySizer* sizer)
    : thread_(thread), arraySizer(sizer) {}

VariablesHandler::~VariablesHandler() = default;

// Searches a static table; kinds missing from it, TableFields and Members, give null, and
// LoadScope then loads nothing.
const VariablesHandler::ScopeSlot* VariablesHandler::SlotOf(ScopeKind kind) {
    // The order of a scopes answer; the reference of each is its kind letter's code.
    static const ScopeSlot table[] = {
        {ScopeKind::Local, "Local", &VariablesHandler::localVars, &VariablesHandler::localCount},
        {ScopeKind::Private, "Private", &VariablesHandler::privateVars,
         &VariablesHandler::privateCount},
        {ScopeKind::Public, "Public", &VariablesHandler::publicVars,
         &VariablesHandler::publicCount},
        {ScopeKind::Static, "Static", &VariablesHandler::staticVars,
         &VariablesHandler::staticCount},
        {ScopeKind::Table, "Table", &VariablesHandler::tableVars, &VariablesHandler::tableCount},
    };
    for (const ScopeSlot& slot : table) {
        if (slot.kind == kind) return &slot;
    }
    return nullptr;
}

// A reference equal to no scope's reference gives null and is then looked up as a registered
// variable.
const VariablesHandler::ScopeSlot* VariablesHandler::SlotOfReference(int reference) {
    for (const ScopeKind kind : kScopeOrder) {
        if (reference == ScopeReference(kind)) return SlotOf(kind);
    }
    return nullptr;
}

DAP::Responses::ScopesResponse::Body VariablesHandler::scopes(const DAP::ScopesArguments& arguments,
                                                              bool tableSync) {
    DAP::Responses::ScopesResponse::Body body;
    // A negative frame id is asked for as frame 0.
    const int frameId = std::max(arguments.frameId, 0);
    for (const ScopeKind kind : kScopeOrder) {
        // The table scope is loaded only when the caller syncs tables.
        if (kind == ScopeKind::Table && !tableSync) continue;
        DAP::Scope scope;
        LoadScope(kind, scope, frameId);
        // Scopes whose load announced no variables are not answered.
        if (scope.namedVariables > 0) body.scopes.append(scope);
    }
    return body;
}

// Reads up to count records into list, each passed through shape first. A dropped record uses one
// of the count without being listed, so the list can be shorter than count. Returns whether any
// listed record is an array, so the caller knows to ask for sizes.
template <typename Shape>
bool VariablesHandler::ReadVariables(EnvReplyReader& reader, int count, const QString& scopeName,
                                     DAP::VariableList& list, Shape shape) {
    bool hasArrays = false;
    EnvRecord record;
    for (int i = 0; i < count; ++i) {
        const EnvReplyReader::Result result = reader.Next(&record);
        if (result == EnvReplyReader::DROPPED) continue;
        if (result == EnvReplyReader::UNREADABLE) {
            // The reply holds nothing more: the records it lacks are left out, not made up,
            // however large the count it announced.
            LOG_F(ERROR, "%s", kReadError);
            break;
        }
        Variable variable = FromRecord(record, scopeName);
        if (variabletext::IsArray(variable.type)) hasArrays = true;
        shape(variable);
        // Cleared after shape, so counts carried by a registered copy are not sent in a list.
        variable.namedVariables = 0;
        variable.indexedVariables = 0;
        list.append(variable);
    }
    return hasArrays;
}

// Fills scope and the kind's kept list from one request. The count stored is the one announced,
// taken before records are dropped or found unreadable, so namedVariables can exceed the list's
// length.
void VariablesHandler::LoadScope(ScopeKind kind, DAP::Scope& scope, int frameId) {
    const ScopeSlot* k = SlotOf(kind);
    if (k == nullptr) return;
    EnvReply reply = RequestEnv(thread_, kind, frameId, nullptr);
    if (!reply.Answered()) return;
    EnvReplyReader reader(reply.Stream(), reply.Layout4GL());
    int count = 0;
    if (!reader.ReadCount(&count)) {
        LOG_F(ERROR, "%s", kReadError);
        return;
    }
    scope.namedVariables = count;
    this->*(k->count) = count;
    auto list = std::make_unique<DAP::VariableList>();
    const QString scopeName = QString::fromLatin1(k->name);
    scope.name = scopeName;
    // Arrays and objects get their list text and a reference; a plain variable in the table scope
    // takes tableKind as its type and gets a reference too; any other plain variable keeps
    // reference 0.
    const bool hasArrays = ReadVariables(reader, count, scopeName, *list, [&](Variable& variable) {
        bool structured = true;
        if (variabletext::IsStructured(variable.type)) {
            // Listed with count 0, giving {size=0}; the finished list goes to the sizer when it
            // holds arrays.
            variable.value =
                variabletext::Listed(variable.type, variable.value, QStringLiteral("0"));
        } else if (kind == ScopeKind::Table) {
            variable.type = tableKind;
        } else {
            structured = false;
        }
        if (structured) MakeVariable(frameId, scopeName, variable);
    });
    if (hasArrays) arraySizer->FillArraySizes(thread_, *list);
    this->*(k->list) = std::move(list);
    scope.variablesReference = count > 0 ? ScopeReference(kind) : 0;
    // More than 50 announced variables marks the scope expensive: 51 does, 50 does not.
    scope.expensive = count > 50;
}

// Gives a structured variable its reference, reusing the one already registered for the same frame
// and name. The key ignores case: in frame 2 both aItens and AITENS key to 2;AITENS. On reuse the
// stored entry replaces the caller's variable whole, so the caller's type and name give way to the
// stored ones.
void VariablesHandler::MakeVariable(int frameId, const QString& scopeName, Variable& variable) {
    // The frame as a number, so that no two frames share keys.
    const QString key = QString::number(frameId) + QLatin1Char(';') + variable.name.toUpper();
    const auto known = variablesByKey.constFind(key);
    if (known != variablesByKey.constEnd()) {
        Variable& registered = variablesByReference[known.value()];
        // An empty scope name, as assign and a non-table evaluate pass, keeps the stored value
        // unchanged.
        if (!scopeName.isEmpty()) registered.value = variable.value;
        variable = registered;
        return;
    }
    ++lastReference;
    variable.variablesReference = lastReference;
    variablesByReference.insert(lastReference, variable);
    variablesByKey.insert(key, lastReference);
}

DAP::Reply<DAP::Responses::VariablesResponse::Body>
VariablesHandler::variables(const DAP::VariablesArguments& arguments, int currentFrame) {
    DAP::Reply<DAP::Responses::VariablesResponse::Body> reply;
    // Members are not split into named and indexed, so an indexed-only request fails instead of
    // listing everything.
    if (arguments.filter == QLatin1String("indexed"))
        return DAP::Fail(QStringLiteral("Indexed variables are not listed apart."));
    const int reference = arguments.variablesReference;
    // A scope's reference is answered from the list last loaded, empty when that scope was never
    // loaded.
    if (const ScopeSlot* k = SlotOfReference(reference)) {
        const std::unique_ptr<DAP::VariableList>& list = this->*(k->list);
        if (list) reply.body.variables = *list;
        return reply;
    }
    const auto parent = variablesByReference.constFind(reference);
    // A reference never handed out names nothing: an empty list, without asking the server.
    if (parent == variablesByReference.constEnd()) return reply;
    // A copy: registering the members changes the map.
    const Variable copy = parent.value();
    DAP::Reply<DAP::VariableList> children = LoadChildren(copy, currentFrame);
    reply.body.variables = std::move(children.body);
    // Members read before a failure are returned with its message.
    if (!children.success) reply.SetFailure(children.message);
    return reply;
}

// Asks by the parent's name, in the local code page, for a table's fields or a structured
// variable's members. An unreadable count for a table parent is taken as not open: one N/A entry
// and no failure; for any other parent, a failure with one empty entry. An exception becomes a
// failure with its text, keeping the children read before it.
DAP::Reply<DAP::VariableList> VariablesHandler::LoadChildren(const Variable& parent, int frameId) {
    const bool table = parent.scope == tableKind;
    const char* envType = table ? "DBGENV_FILE" : "DBGENV_OBJECT";
    const QByteArray parentName = parent.name.toLocal8Bit();
    const int frame = std::max(frameId, 0);
    DAP::Reply<DAP::VariableList> out;
    DAP::VariableList& children = out.body;
    try {
        EnvReply reply = RequestEnv(thread_, table ? ScopeKind::TableFields : ScopeKind::Members,
                                    frame, &parentName);
        if (!reply.Answered())
            return DAP::Fail(
                QStringLiteral("The server did not list the members of %1.").arg(parent.name));
        EnvReplyReader reader(reply.Stream(), reply.Layout4GL());
        int count = 0;
        if (!reader.ReadCount(&count)) {
            // The server's answer for a table it has not open.
            if (!table) {
                out.SetFailure(
                    QStringLiteral("The server's list of the members of %1 could not be read.")
                        .arg(parent.name));
            }
            Variable placeholder;
            if (table) {
                placeholder.name = QStringLiteral("N/A");
                placeholder.value = QStringLiteral("Table not open");
            }
            children.append(placeholder);
            LOG_F(ERROR, "Problema ao sincronizar a variavel %s (EnvType = %s)",
                  parentName.constData(), envType);
            return out;
        }
        const bool hasArrays =
            ReadVariables(reader, count, parent.scope, children, [&](Variable& child) {
                // Only structured members are renamed under the parent and given a list text;
                // plain members keep the server's name and value.
                if (!variabletext::IsStructured(child.type)) return;
                child.name = variabletext::StructuredMemberName(parent.name, child.name);
                child.value = variabletext::Listed(child.type, child.value, QStringLiteral("0"));
                // A table's fields are leaves.
                if (!table) MakeVariable(frame, parent.scope, child);
            });
        if (hasArrays) arraySizer->FillArraySizes(thread_, children);
    } catch (const std::exception& e) {
        out.SetFailure(QString::fromLocal8Bit(e.what()));
        LOG_F(ERROR, "Problema ao sincronizar a variavel %s (EnvType = %s) (Exception %s)",
              parentName.constData(), envType, e.what());
    }
    return out;
}

DAP::Responses::EvaluateResponse::Body
VariablesHandler::evaluate(const DAP::EvaluateArguments& arguments) {
    QString expression = arguments.expression;
    QString typeText;
    bool table = false;
    bool structured = false;
    DAP::Responses::EvaluateResponse::Body body;
    if (expression.startsWith(QLatin1String("::"))) {
        // A leading :: stands for self:; replace rewrites every :: in the expression.
        expression.replace(QLatin1String("::"), QLatin1String("self:"));
    } else if (expression.startsWith(QLatin1String("table:"), Qt::CaseInsensitive)) {
        // A table: expression is not sent to the server: with every table: removed case-blind, the
        // rest is shown as name (Table) with one named member and a reference.
        expression.remove(QLatin1String("table:"), Qt::CaseInsensitive);
        body.namedVariables = 1;
        body.result = QStringLiteral("%1 (Table)").arg(expression);
        typeText = tableKind;
        table = structured = true;
    }
    if (!table) {
        EvalAnswer answer;
        // Without an answer the result stays empty.
        if (EvaluateOnServer(thread_, expression.toLocal8Bit(), &answer)) {
            typeText = QString::fromLocal8Bit(answer.type);
            const QString value = QString::fromLocal8Bit(answer.value);
            if (variabletext::IsArray(typeText)) {
                const tString n = arraySizer->ArrayLength(thread_, expression);
                // Counted by a separate length query; text that is no number gives 0.
                body.namedVariables = QString::fromLocal8Bit(n.c_str()).trimmed().toInt();
                body.result = variabletext::Evaluated(typeText, value, body.namedVariables);
                structured = true;
            } else if (variabletext::IsObject(typeText)) {
                body.namedVariables = 1;
                body.result = variabletext::Evaluated(typeText, value, 0);
                structured = true;
            } else {
                body.result = variabletext::Evaluated(typeText, value, 0);
                body.variablesReference = 0;
                body.namedVariables = 0;
            }
        }
        body.type = typeText;
        body.indexedVariables = 0;
    }
    if (structured) {
        Variable variable;
        variable.name = expression;
        variable.value = body.result;
        variable.type = typeText;
        variable.scope = table ? tableKind : QString();
        // Registered under the request's frame id as given, not clamped to 0.
        MakeVariable(arguments.frameId, variable.scope, variable);
        body.variablesReference = variable.variablesReference;
    }
    return body;
}

namespace {

// A member's name as an expression: an element is written behind its array ("aItens[2]"), a
// nested one included ("aItens:[1]" as the lists name it is "aItens[1]").
QString AsExpression(const QString& name) {
    QString expression = name;
    return expression.replace(QLatin1String(":["), QLatin1String("["));
}

} // namespace

// The expression that names a listed variable when assigning to it; empty for the table scope's
// entries, a tableKind parent's members and unknown references. With parent aItens: member [2]
// gives aItens[2], member nome gives aItens:nome, and aItens:[1], prefixed already, gives
// aItens[1].
QString VariablesHandler::TargetOf(int variablesReference, const QString& name) const {
    if (const ScopeSlot* k = SlotOfReference(variablesReference))
        return k->kind == ScopeKind::Table ? QString() : name;
    const auto parent = variablesByReference.constFind(variablesReference);
    if (parent == variablesByReference.constEnd() || parent->scope == tableKind) return QString();
    // A structured member is listed with its parent's name in front already.
    if (name.contains(parent->name)) return AsExpression(name);
    if (name.startsWith(QLatin1Char('['))) return AsExpression(parent->name + name);
    return AsExpression(parent->name + QLatin1Char(':') + name);
}

// Sends target := value as one evaluation, whose answer is the new type and value. An array's
// count comes from a further length query, so 3 lists as {size=3}; a structured result gets a
// reference under frameId.
bool VariablesHandler::assign(const QString& target, const QString& value, int frameId,
                              Variable* result) {
    EvalAnswer answer;
    const QString assignment = target + QStringLiteral(" := ") + value;
    if (!EvaluateOnServer(thread_, assignment.toLocal8Bit(), &answer)) return false;
    Variable& v = *result;
    v.name = target;
    v.type = QString::fromLocal8Bit(answer.type);
    const QString text = QString::fromLocal8Bit(answer.value);
    v.variablesReference = 0;
    v.namedVariables = 0;
    if (variabletext::IsArray(v.type)) {
        const tString n = arraySizer->ArrayLength(thread_, target);
        v.namedVariables = QString::fromLocal8Bit(n.c_str()).trimmed().toInt();
    }
    v.value = variabletext::Listed(v.type, text, QString::number(v.namedVariables));
    if (variabletext::IsStructured(v.type)) {
        Variable registered = v;
        MakeVariable(frameId, QString(), registered);
        v.variablesReference = registered.variablesReference;
    }
    // The scope lists are answered as last loaded: the variable there shows its new value.
    for (const ScopeKind kind : kScopeOrder) {
        // Table fields are not assigned.
        if (kind == ScopeKind::Table) continue;
        const std::unique_ptr<DAP::VariableList>& list = this->*(SlotOf(kind)->list);
        if (!list) continue;
        for (Variable& listed : *list) {
            if (listed.name.compare(target, Qt::CaseInsensitive) == 0) {
                listed.value = v.value;
                listed.type = v.type;
            }
        }
    }
    return true;
}

// Each character counts as a signed byte in h*31 + byte: "ab" gives 97*31+98 = 3105; a character
// above 255 counts as 0, and one from 128 to 255 as negative, so é (233) adds -23. The sum is kept
// unsigned, so it wraps on overflow.
int32_t VariablesHandler::StringHash(const QString& text) {
    uint32_t h = 0;
    for (const QChar c : text) {
        const int8_t byte = c.unicode() > 255 ? 0 : static_cast<int8_t>(c.unicode());
        h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(byte));
    }
    return static_cast<int32_t>(h);
}
