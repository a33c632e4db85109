/*
 * Writes variable values and moments. Values are deduplicated in memory by "type@text", so each
 * distinct pair gets one row. Moments are opened through openInScope, which picks a context by
 * scope and keeps one open moment per variable in that scope's map. A kept moment's row is written
 * only when it ends, or by writeOpenMoments. Moments written open that nothing will end are
 * recorded in lasting_. findOpenMoment uses the maps and lasting_ to answer open-moment searches
 * without reading the table. The written and sought flags decide whether ending a moment inserts a
 * row, updates one, or writes it open.
 */
#include "adapter/replay/variable_moment_daos.h"

#include "adapter/replay/log_text.h"
#include "adapter/replay/record_daos.h"

#include <algorithm>

int clampScope(int scope) { return scope >= 1 && scope <= 9 ? scope : 4; }

// clampScope keeps the index within 0..8, so any unknown scope reads as "LOCAL".
const char* scopeName(int scope) {
    static const char* const names[] = {"PUBLIC", "PRIVATE",   "STATIC", "LOCAL",        "DB",
                                        "CLASS",  "CODEBLOCK", "MACRO",  "MACRO_SKP_LOC"};
    return names[clampScope(scope) - 1];
}

// --- values

ReplayVariableValueDAO::ReplayVariableValueDAO(ReplayDatabase* database)
    : BaseDAO(database),
      insert_(database, "INSERT INTO VARIABLE_VALUE(ID,TYPE,VALUE_AS_STRING) VALUES(?1,?2,?3)") {
    // A dense_hash_map must be given its reserved empty key before any find or insert.
    ids_.set_empty_key(std::string()); // every key holds an '@'
}

std::string ReplayVariableValueDAO::getCreateTableSql() const {
    return createTableSql("(ID NUMBER(10) NOT NULL, TYPE CHAR, VALUE_AS_STRING VARCHAR, "
                          "PRIMARY KEY (ID))");
}

// The type is part of the key, so "5" as N and "5" as C get different rows. A repeated pair
// returns the cached id without any SQL.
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
              "VME_REF,STACK_MOMENT_ID,TIMELINE_START_ID,TIMELINE_END_ID ) VALUES",
              9, [](ReplayStatement& single) { single.exec(); }),
      updateEnd_(database, "UPDATE VARIABLEMOMENTENTITY SET TIMELINE_END_ID = ?1 WHERE ID = ?2") {}

std::string ReplayVariableMomentDAO::getCreateTableSql() const {
    return createTableSql("(ID NUMBER(10) NOT NULL, VARIABLE_ID NUMBER(10) NOT NULL, "
                          "VALUE_ID NUMBER(10), CONTEXT_ID NUMBER(10), VAR_PARENT_ID NUMBER(10), "
                          "VME_REF NUMBER(10), STACK_MOMENT_ID NUMBER(10) NOT NULL, "
                          "TIMELINE_START_ID NUMBER(10), TIMELINE_END_ID NUMBER(10), "
                          "PRIMARY KEY (ID))");
}

std::vector<std::string> ReplayVariableMomentDAO::getCreateIndexSql() const {
    // The newest open moment of a variable, in any context or in one: what a reader of the
    // database looks up to follow a reference. Moments of a local dumped in another function
    // stay open for good, so without these every such look-up would read them all.
    // A replay session lists a context's variables and a container's members, and finds the
    // moment of one of them that began last by a step, through the third.
    return {"CREATE INDEX IF NOT EXISTS VME_VARIABLE_OPEN ON VARIABLEMOMENTENTITY "
            "(VARIABLE_ID, TIMELINE_END_ID, ID)",
            "CREATE INDEX IF NOT EXISTS VME_VARIABLE_CONTEXT_OPEN ON VARIABLEMOMENTENTITY "
            "(VARIABLE_ID, CONTEXT_ID, TIMELINE_END_ID, ID)",
            "CREATE INDEX IF NOT EXISTS VME_CONTEXT_MEMBER ON VARIABLEMOMENTENTITY "
            "(CONTEXT_ID, VAR_PARENT_ID, VARIABLE_ID, TIMELINE_START_ID, ID)"};
}

// Scope 6 shares the local map. Every other scope gives null, so callers first keep the scope
// within the ones handled here.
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

// If referenceId has no open moment in referenceScope, or that scope is outside 1..4, the new
// moment refers to -1.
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

// The record is copied because start overwrites its id, start and flags.
void ReplayVariableMomentDAO::openReturnReference(const VarMomentInfo& record, int scope,
                                                  const ReplayDebugInfo& info) {
    VarMomentInfo copy = record;
    openInScope(copy, scope, info);
}

// Public moments keep context -1. All privates share the single context "2". Statics use the
// source's context, and locals and scope 6 use the function's.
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

// There are three cases. With no open moment, the new one is started and kept unwritten. With an
// open moment of another context, the map keeps the old one, and the new one is written open at
// once and recorded as lasting. In the same context, a new moment replaces the old only on change.
// For example, x=5, x=5, x=6 gives two moments, the second starting at the step of x=6.
void ReplayVariableMomentDAO::openInMap(MomentMap& map, VarMomentInfo& record,
                                        const ReplayDebugInfo& info) {
    const auto existing = map.find(record.variableId);
    if (existing == map.end() || existing->second.contextId != record.contextId) {
        start(record, info);
        if (existing == map.end()) {
            map.emplace(record.variableId, record);
            return;
        }
        // An open moment of another context stays the one the map keeps; this one is written
        // open, and nothing will end it.
        writeOpen(record);
        keepLasting(record);
        return;
    }
    VarMomentInfo& open = existing->second;
    // A private already open at a shallower stack level is replaced even if its value is
    // unchanged.
    if ((record.isReference && record.reference != open.reference) ||
        record.valueText != open.valueText ||
        (open.scope == 2 && open.stackLevel < record.stackLevel)) {
        replaceMoment(open, record, info);
    }
}

void ReplayVariableMomentDAO::replaceMoment(VarMomentInfo& existing, VarMomentInfo& record,
                                            const ReplayDebugInfo& info) {
    // The old moment must be ended before its map entry is overwritten. It ends at the current
    // step, the same step the new one starts at.
    endMoment(existing, info.timelineId);
    start(record, info);
    existing = record;
}

void ReplayVariableMomentDAO::start(VarMomentInfo& record, const ReplayDebugInfo& info) {
    // The flags are reset because a new moment has no row yet and has not been met by any search.
    record.id = nextId();
    record.stackMomentId = info.stackMomentId;
    record.timelineStartId = info.timelineId;
    record.written = false;
    record.sought = false;
}

// A variable keeps one lasting entry per context. A newer one in the same context overwrites the
// older, which only a search could otherwise find.
void ReplayVariableMomentDAO::keepLasting(const VarMomentInfo& moment) {
    std::vector<Lasting>& lasting = lasting_[moment.variableId];
    const Lasting kept{moment.contextId, moment.id, moment.parentId, moment.reference,
                       moment.timelineStartId};
    const auto same = std::find_if(lasting.begin(), lasting.end(), [&](const Lasting& l) {
        return l.contextId == moment.contextId;
    });
    if (same != lasting.end()) {
        *same = kept;
    } else {
        lasting.push_back(kept);
    }
}

void ReplayVariableMomentDAO::write(VarMomentInfo& moment, const int* endTimelineId) {
    using Row = ReplayBatchedInsert;
    // Rows go into a batched insert. A null end pointer leaves TIMELINE_END_ID null, which marks
    // the row as open.
    insert_.add({Row::Int(moment.id), Row::Int(moment.variableId), Row::Id(moment.valueId),
                 Row::Int(moment.contextId), Row::Id(moment.parentId), Row::Id(moment.reference),
                 Row::Int(moment.stackMomentId), Row::Int(moment.timelineStartId),
                 endTimelineId != nullptr ? Row::Int(*endTimelineId) : Row::Null});
    moment.written = true;
}

void ReplayVariableMomentDAO::endMoment(VarMomentInfo& moment, int endTimelineId) {
    // The written flag decides between an UPDATE and an insert carrying the end, so a row is never
    // inserted twice.
    if (moment.written) {
        updateEnd(moment, endTimelineId);
    } else if (endTimelineId < 0 && !moment.sought) {
        // An end before the first step is written as none: the row stays open, and searches
        // find it. A moment a search met counts as on the table from then on, its end updated.
        writeOpen(moment);
        keepLasting(moment);
    } else {
        write(moment, &endTimelineId);
    }
}

// Entries stay in the maps with written set, so a later end of one of them becomes an UPDATE.
void ReplayVariableMomentDAO::writeOpenMoments() {
    for (MomentMap* map : {&publics_, &privates_, &statics_, &locals_}) {
        for (auto& entry : *map)
            if (!entry.second.written) writeOpen(entry.second);
    }
}

void ReplayVariableMomentDAO::updateEnd(const VarMomentInfo& moment, int endTimelineId) {
    std::string error;
    // A failed update is only printed; the import goes on.
    const int code = updateEnd_.bind(1, endTimelineId).bind(2, moment.id).run(&error);
    database_->printFailure("ERRO (UPDATE VARIABLEMOMENTENTITY): ", code, error);
}

int ReplayVariableMomentDAO::openMomentIdOf(int variableId, int scope) const {
    // Scope 6 is refused here as well, even though its moments live in the local map.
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
    // The moment ends at the step before the current one. Erasing it makes the variable's next
    // dump start a new moment.
    endMoment(found->second, info.previousTimelineId);
    map.erase(found);
}

ReplayVariableMomentDAO::FoundMoment
ReplayVariableMomentDAO::findOpenMoment(const std::vector<NamedVariable>& variables,
                                        std::string_view contextName, const ReplayDebugInfo& info) {
    FoundMoment found;
    // Context names are stored trimmed, once each: a name with blanks around it names none.
    int context = -1;
    // An empty name searches every context. A name with no context gives the empty result at once.
    if (!contextName.empty()) {
        context = contexts_->find(contextName);
        if (context < 0) return found;
    }
    const auto consider = [&](int id, int parentId, int reference, int contextId, int start,
                              int scope) {
        // A candidate is skipped if it is outside the context, started after the current step, or
        // older than the best so far. Ids are drawn in order, so the highest id is the newest
        // moment.
        if ((!contextName.empty() && contextId != context) || start > info.timelineId ||
            id <= found.id)
            return;
        found.id = id;
        found.parentId = parentId;
        found.reference = reference;
        found.scope = clampScope(scope);
    };
    for (const NamedVariable& variable : variables) {
        for (MomentMap* map : {&publics_, &privates_, &statics_, &locals_}) {
            const auto kept = map->find(variable.id);
            if (kept == map->end()) continue;
            VarMomentInfo& m = kept->second;
            // Marking the moment sought makes a later end before the first step insert it with
            // that end, rather than writing it open as lasting.
            m.sought = true;
            consider(m.id, m.parentId, m.reference, m.contextId, m.timelineStartId, variable.scope);
        }
        const auto lasting = lasting_.find(variable.id);
        if (lasting == lasting_.end()) continue;
        for (const Lasting& m : lasting->second)
            consider(m.id, m.parentId, m.reference, m.contextId, m.timelineStartId, variable.scope);
    }
    return found;
}
