// Variable values and moments. A moment is the span of the timeline during which one variable
// held one value (or referred to one other moment) in one context. VARIABLE_VALUE keeps one row
// per distinct type and value text; VARIABLEMOMENTENTITY keeps the moments, open ones with no end.
#pragma once

#include "adapter/replay/base_dao.h"
#include "adapter/replay/batched_insert.h"
#include "adapter/replay/replay_debug_info.h"

#include <sparsehash/dense_hash_map>

#include <string>
#include <string_view>
#include <unordered_map>

class ReplayContextDAO;

// Scopes 1 to 9; anything else is local (4).
int clampScope(int scope);
// "PUBLIC", "PRIVATE", "STATIC", "LOCAL", "DB", "CLASS", "CODEBLOCK", "MACRO", "MACRO_SKP_LOC".
const char* scopeName(int scope);

class ReplayVariableValueDAO : public BaseDAO {
public:
    explicit ReplayVariableValueDAO(ReplayDatabase* database);
    std::string getTableName() const override { return "VARIABLE_VALUE"; }
    std::string getSeqName() const override { return "VARIABLEVALUE_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;

    // The row of this type and value text, inserted once per import.
    int getOrInsert(std::string_view valueText, std::string_view type);

private:
    // "<type>@<value text>" to its id. Every value of a recording passes here, and the keys
    // are short: an open-addressed table keeps them in its own array, so a look-up in a big
    // recording reads one place in memory instead of walking nodes.
    google::dense_hash_map<std::string, int> ids_;
    std::string key_;
    ReplayStatement insert_;
};

class ReplayVariableMomentDAO : public BaseDAO {
public:
    struct VarMomentInfo {
        int id = -1;
        int parentId = -1;
        int variableId = -1;
        int valueId = -1;
        int stackLevel = -1;
        int contextId = -1;
        int reference = -1; // VME_REF: the moment this one refers to
        bool isReference = false;
        std::string valueText;
        int scope = 0;
        // Where the moment starts (its row's STACK_MOMENT_ID and TIMELINE_START_ID), and
        // whether its row is in the table yet.
        int stackMomentId = -1;
        int timelineStartId = -1;
        bool written = false;
        // Whether a search for open moments met it while its row was not yet written.
        bool sought = false;
    };
    // A variable of the name searched: its id and its scope (its row's MODIFIER).
    struct NamedVariable {
        int id;
        int scope;
    };
    // What a search finds of the newest open moment: its id, parent and reference, and the
    // scope of its variable; an id of -1 and scope 1 when there is none.
    struct FoundMoment {
        int id = -1;
        int parentId = -1;
        int reference = -1;
        int scope = 1;
    };

    ReplayVariableMomentDAO(ReplayDatabase* database, ReplayContextDAO* contexts);
    std::string getTableName() const override { return "VARIABLEMOMENTENTITY"; }
    std::string getSeqName() const override { return "VARIABLEMOMENT_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;
    std::vector<std::string> getCreateIndexSql() const override;

    void openMoment(int parentId, int variableId, int valueId, std::string_view valueText,
                    int scope, const ReplayDebugInfo& info);
    // A moment referring to the open moment of the variable referenceId in referenceScope.
    void openReference(int variableId, int parentId, int scope, int referenceId,
                       int referenceScope, const ReplayDebugInfo& info);
    // A moment referring to the moment momentId itself.
    void openMomentReference(int variableId, int parentId, int scope, int momentId,
                             const ReplayDebugInfo& info);
    void openReturnReference(const VarMomentInfo& record, int scope, const ReplayDebugInfo& info);
    // Ends the variable's open moment at the step before the current one.
    void closeMoment(int variableId, int scope, const ReplayDebugInfo& info);
    // The newest open moment (a row with no end, started by the current step) of the variables
    // given, every variable of one name, in the named context when one is given. Answered from
    // memory, as the table would answer: the open moments are the ones the maps keep and the
    // ones written open for good (see lasting_).
    FoundMoment findOpenMoment(const std::vector<NamedVariable>& variables,
                               std::string_view contextName, const ReplayDebugInfo& info);

    int openMomentIdOf(int variableId, int scope) const;

    // Writes the rows of the open moments kept in memory (see write); the import calls it at
    // its end, and whatever reads the table in the middle of an import calls it first.
    void writeOpenMoments();

private:
    using MomentMap = std::unordered_map<int, VarMomentInfo>;

    MomentMap* mapOf(int scope);
    const MomentMap* mapOf(int scope) const;
    void openInScope(VarMomentInfo& record, int scope, const ReplayDebugInfo& info);
    void openInMap(MomentMap& map, VarMomentInfo& record, const ReplayDebugInfo& info);
    void replaceMoment(VarMomentInfo& existing, VarMomentInfo& record, const ReplayDebugInfo& info);
    // A new moment: its id drawn and its start noted, its row not yet written.
    void start(VarMomentInfo& record, const ReplayDebugInfo& info);
    // The row of a moment, open (no end) or with its end. The moment a map keeps for its
    // variable is written only when it ends, so that most moments are written once, end and
    // all, rather than inserted open and then updated.
    void writeOpen(VarMomentInfo& moment) { write(moment, nullptr); }
    void write(VarMomentInfo& moment, const int* endTimelineId);
    // Ends a moment: its row written with the end, or its written row updated.
    void endMoment(VarMomentInfo& moment, int endTimelineId);
    void updateEnd(const VarMomentInfo& moment, int endTimelineId);
    void keepLasting(const VarMomentInfo& moment);

    // A moment written open for good: one of another context than the moment its map keeps
    // (a local of one name dumped in a second function), or one ended before the first step.
    // No statement ever ends it.
    struct Lasting {
        int contextId;
        int id;
        int parentId;
        int reference;
        int timelineStartId;
    };

    ReplayContextDAO* contexts_;
    MomentMap publics_;   // scope 1
    MomentMap privates_;  // scope 2
    MomentMap statics_;   // scope 3
    MomentMap locals_;    // scopes 4 and 6
    // Of the moments written open for good, the newest of each variable and context: ids and
    // steps are drawn in order, so the newest also started last, and every one started at or
    // before the current step. Only the newest can be what a search finds.
    std::unordered_map<int, std::vector<Lasting>> lasting_;
    ReplayBatchedInsert insert_;
    ReplayStatement updateEnd_;
};
