#include "adapter/replay/variable_moment_daos.h"

#include "adapter/replay/log_text.h"
#include "adapter/replay/record_daos.h"

#include <algorithm>

int clampScope(int scope) { return scope >= 1 && scope <= 9 ? scope : 4; }

const char* scopeName(int scope) {
    static const char* const names[] = {"PUBLIC", "PRIVATE",   "STATIC", "LOCAL",        "DB",
                                        "CLASS",  "CODEBLOCK", "MACRO",  "MACRO_SKP_LOC"};
    return names[clampScope(scope) - 1];
}

// --- values

ReplayVariableValueDAO::ReplayVariableValueDAO(ReplayDatabase* database)
    : BaseDAO(database),
      insert_(database, "INSERT INTO VARIABLE_VALUE(ID,TYPE,VALUE_AS_STRING) VALUES(?1,?2,?3)") {
    ids_.set_empty_key(std::string()); // every key holds an '@'
}

std::string ReplayVariableValueDAO::getCreateTableSql() const {
    return createTableSql("(ID NUMBER(10) NOT NULL, TYPE CHAR, VALUE_AS_STRING VARCHAR, "
                          "PRIMARY KEY (ID))");
}

int ReplayVariableValueDAO::getOrInsert(std::string_view valueText, std::string_view type) {
    key_.assign(type).append(1, '@').append(valueText);
    const auto found = ids_.find(key_);
    if (found != ids_.end()) return found->second;
    const int id = nextId();
    insert_.bind(1, id).bindText(2, type).bindText(3, valueText).exec();
    ids_.insert({key_, id});
    return id;
}

// --- moments

ReplayVariableMomentDAO::ReplayVariableMomentDAO(ReplayDatabase* database,
                                                 ReplayContextDAO* contexts)
    : BaseDAO(database), contexts_(contexts),
      insert_(database,
              "INSERT INTO VARIABLEMOMENTENTITY (ID,VARIABLE_ID,VALUE_ID,CONTEXT_ID,VAR_PARENT_ID,"
              "VME_REF,STACK_MOMENT_ID,TIMELINE_START_ID,TIMELINE_END_ID ) "
              "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)"),
      updateEnd_(database, "UPDATE VARIABLEMOMENTENTITY SET TIMELINE_END_ID = ?1 WHERE ID = ?2"),
      variablesNamed_(database, "SELECT ID FROM VARIABLE WHERE NAME = ?1"),
      contextsNamed_(database, "SELECT ID FROM CONTEXT WHERE NAME = ?1"),
      latestOpen_(database, "SELECT ID FROM VARIABLEMOMENTENTITY WHERE VARIABLE_ID = ?1 AND "
                            "TIMELINE_END_ID IS NULL AND TIMELINE_START_ID <= ?2 "
                            "ORDER BY ID DESC LIMIT 1"),
      latestOpenInContext_(database,
                           "SELECT ID FROM VARIABLEMOMENTENTITY WHERE VARIABLE_ID = ?1 AND "
                           "CONTEXT_ID = ?3 AND TIMELINE_END_ID IS NULL AND "
                           "TIMELINE_START_ID <= ?2 ORDER BY ID DESC LIMIT 1"),
      momentRow_(database,
                 "SELECT vme.ID,vme.VAR_PARENT_ID,vme.VME_REF,vme.CONTEXT_ID,vme.VARIABLE_ID,"
                 "var.NAME,var.MODIFIER,vme.VALUE_ID,value.VALUE_AS_STRING,value.TYPE "
                 "FROM VARIABLEMOMENTENTITY vme"
                 " INNER JOIN VARIABLE var ON vme.VARIABLE_ID = var.ID"
                 " LEFT JOIN VARIABLE_VALUE value ON vme.VALUE_ID = value.ID"
                 " WHERE vme.ID = ?1") {}

std::string ReplayVariableMomentDAO::getCreateTableSql() const {
    return createTableSql("(ID NUMBER(10) NOT NULL, VARIABLE_ID NUMBER(10) NOT NULL, "
                          "VALUE_ID NUMBER(10), CONTEXT_ID NUMBER(10), VAR_PARENT_ID NUMBER(10), "
                          "VME_REF NUMBER(10), STACK_MOMENT_ID NUMBER(10) NOT NULL, "
                          "TIMELINE_START_ID NUMBER(10), TIMELINE_END_ID NUMBER(10), "
                          "PRIMARY KEY (ID))");
}

std::vector<std::string> ReplayVariableMomentDAO::getCreateIndexSql() const {
    // The newest open moment of a variable, in any context or in one, for findOpenMoment.
    // Moments of a local dumped in another function stay open for good, so without these every
    // reference would read them all and a long log would import in quadratic time.
    return {"CREATE INDEX IF NOT EXISTS VME_VARIABLE_OPEN ON VARIABLEMOMENTENTITY "
            "(VARIABLE_ID, TIMELINE_END_ID, ID)",
            "CREATE INDEX IF NOT EXISTS VME_VARIABLE_CONTEXT_OPEN ON VARIABLEMOMENTENTITY "
            "(VARIABLE_ID, CONTEXT_ID, TIMELINE_END_ID, ID)"};
}

ReplayVariableMomentDAO::MomentMap* ReplayVariableMomentDAO::mapOf(int scope) {
    switch (scope) {
    case 1: return &publics_;
    case 2: return &privates_;
    case 3: return &statics_;
    case 4:
    case 6: return &locals_;
    default: return nullptr;
    }
}

const ReplayVariableMomentDAO::MomentMap* ReplayVariableMomentDAO::mapOf(int scope) const {
    return const_cast<ReplayVariableMomentDAO*>(this)->mapOf(scope);
}

void ReplayVariableMomentDAO::openMoment(int parentId, int variableId, int valueId,
                                         std::string_view valueText, int scope,
                                         const ReplayDebugInfo& info) {
    VarMomentInfo record;
    record.parentId = parentId;
    record.variableId = variableId;
    record.valueId = valueId;
    record.valueText.assign(valueText);
    record.scope = scope;
    record.stackLevel = info.stackLevel;
    openInScope(record, scope, info);
}

void ReplayVariableMomentDAO::openReference(int variableId, int parentId, int scope,
                                            int referenceId, int referenceScope,
                                            const ReplayDebugInfo& info) {
    openMomentReference(variableId, parentId, scope, openMomentIdOf(referenceId, referenceScope),
                        info);
}

void ReplayVariableMomentDAO::openMomentReference(int variableId, int parentId, int scope,
                                                  int momentId, const ReplayDebugInfo& info) {
    VarMomentInfo record;
    record.variableId = variableId;
    record.parentId = parentId;
    record.reference = momentId;
    record.scope = scope;
    record.stackLevel = info.stackLevel;
    record.isReference = true;
    openInScope(record, scope, info);
}

void ReplayVariableMomentDAO::openReturnReference(const VarMomentInfo& record, int scope,
                                                  const ReplayDebugInfo& info) {
    VarMomentInfo copy = record;
    openInScope(copy, scope, info);
}

void ReplayVariableMomentDAO::openInScope(VarMomentInfo& record, int scope,
                                          const ReplayDebugInfo& info) {
    switch (scope) {
    case 1: break;
    case 2: record.contextId = contexts_->getOrInsert("2"); break;
    case 3: record.contextId = contexts_->getOrInsert(info.sourceName); break;
    case 4:
    case 6: record.contextId = contexts_->getOrInsert(info.functionName); break;
    default: return; // database, code block and macro variables have no moments
    }
    openInMap(*mapOf(scope), record, info);
}

void ReplayVariableMomentDAO::openInMap(MomentMap& map, VarMomentInfo& record,
                                        const ReplayDebugInfo& info) {
    const auto existing = map.find(record.variableId);
    if (existing == map.end() || existing->second.contextId != record.contextId) {
        start(record, info);
        if (existing == map.end()) {
            map.emplace(record.variableId, record);
        } else {
            // An open moment of another context stays the one the map keeps.
            writeMoment(record, -1);
        }
        return;
    }
    VarMomentInfo& open = existing->second;
    if ((record.isReference && record.reference != open.reference) ||
        record.valueText != open.valueText ||
        (open.scope == 2 && open.stackLevel < record.stackLevel)) {
        replaceMoment(open, record, info);
    }
}

void ReplayVariableMomentDAO::replaceMoment(VarMomentInfo& existing, VarMomentInfo& record,
                                            const ReplayDebugInfo& info) {
    endMoment(existing, info.timelineId);
    start(record, info);
    existing = record;
}

void ReplayVariableMomentDAO::start(VarMomentInfo& record, const ReplayDebugInfo& info) {
    record.id = nextId();
    record.stackMomentId = info.stackMomentId;
    record.timelineStartId = info.timelineId;
    record.written = false;
}

void ReplayVariableMomentDAO::writeMoment(VarMomentInfo& moment, int endTimelineId) {
    insert_.bind(1, moment.id)
        .bind(2, moment.variableId)
        .bindId(3, moment.valueId)
        .bind(4, moment.contextId)
        .bindId(5, moment.parentId)
        .bindId(6, moment.reference)
        .bind(7, moment.stackMomentId)
        .bind(8, moment.timelineStartId)
        .bindId(9, endTimelineId)
        .exec();
    moment.written = true;
}

void ReplayVariableMomentDAO::endMoment(VarMomentInfo& moment, int endTimelineId) {
    if (moment.written) {
        updateEnd(moment, endTimelineId);
    } else {
        writeMoment(moment, endTimelineId);
    }
}

void ReplayVariableMomentDAO::writeOpenMoments() {
    for (MomentMap* map : {&publics_, &privates_, &statics_, &locals_}) {
        for (auto& entry : *map)
            if (!entry.second.written) writeMoment(entry.second, -1);
    }
}

void ReplayVariableMomentDAO::updateEnd(const VarMomentInfo& moment, int endTimelineId) {
    std::string error;
    const int code = updateEnd_.bind(1, endTimelineId).bind(2, moment.id).run(&error);
    database_->printFailure("ERRO (UPDATE VARIABLEMOMENTENTITY): ", code, error);
}

int ReplayVariableMomentDAO::openMomentIdOf(int variableId, int scope) const {
    if (scope < 1 || scope > 4) return -1;
    const MomentMap& map = *mapOf(scope);
    const auto found = map.find(variableId);
    return found != map.end() ? found->second.id : -1;
}

void ReplayVariableMomentDAO::closeMoment(int variableId, int scope, const ReplayDebugInfo& info) {
    if (scope < 1 || scope > 4) return;
    MomentMap& map = *mapOf(scope);
    const auto found = map.find(variableId);
    if (found == map.end()) return;
    endMoment(found->second, info.previousTimelineId);
    map.erase(found);
}

namespace {

int IntOr(const char* text, int fallback) {
    if (text == nullptr) return fallback;
    bool ok = false;
    const int value = replay::ToInt(text, &ok);
    return ok ? value : fallback;
}

} // namespace

ReplayVariableMomentDAO::VarMomentInfo
ReplayVariableMomentDAO::findOpenMoment(std::string_view name, std::string_view contextName,
                                        const ReplayDebugInfo& info) {
    found_.id = found_.parentId = found_.reference = found_.contextId = -1;
    found_.variableId = found_.valueId = -1;
    found_.modifier = 1;
    found_.name.clear();
    found_.valueText.clear();
    found_.type.clear();

    // Of the open moments (started by the current step) of every variable of that name, in
    // that context when one is named, the newest.
    const auto ids = [](ReplayStatement& query) {
        std::vector<int> found;
        query.query([&found](const ReplayRow& row) {
            if (row.columnCount() > 0) found.push_back(IntOr(row.text(0), -1));
        });
        return found;
    };
    const std::vector<int> variables = ids(variablesNamed_.bindText(1, name));
    // The open moments of these variables that are still only in memory go to the table first.
    for (int variable : variables) {
        for (MomentMap* map : {&publics_, &privates_, &statics_, &locals_}) {
            const auto kept = map->find(variable);
            if (kept != map->end() && !kept->second.written) writeMoment(kept->second, -1);
        }
    }
    std::vector<int> contexts;
    if (!contextName.empty()) contexts = ids(contextsNamed_.bindText(1, contextName));
    int newest = -1;
    for (int variable : variables) {
        if (contextName.empty()) {
            newest = std::max(newest, selectId(latestOpen_.bind(1, variable).bind(2, info.timelineId), -1));
            continue;
        }
        for (int context : contexts) {
            newest = std::max(newest, selectId(latestOpenInContext_.bind(1, variable)
                                                   .bind(2, info.timelineId)
                                                   .bind(3, context),
                                               -1));
        }
    }
    if (newest >= 0) {
        momentRow_.bind(1, newest).query([this](const ReplayRow& row) {
            if (row.columnCount() < 1) return;
            const auto text = [&row](int column) {
                return column < row.columnCount() ? row.text(column) : nullptr;
            };
            found_.id = IntOr(text(0), 0);
            found_.parentId = IntOr(text(1), -1);
            found_.reference = IntOr(text(2), -1);
            found_.contextId = IntOr(text(3), -1);
            found_.variableId = IntOr(text(4), -1);
            found_.name = text(5) != nullptr ? text(5) : "";
            found_.modifier = IntOr(text(6), 0);
            found_.valueId = IntOr(text(7), -1);
            found_.valueText = text(8) != nullptr ? text(8) : "";
            found_.type = text(9) != nullptr ? text(9) : "";
        });
    }
    if (found_.modifier > 0) found_.scope = clampScope(found_.modifier);
    return found_;
}
