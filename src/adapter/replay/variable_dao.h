// The variable dumps of the recorded log: plain variable lines, array and object blocks, elements
// added to arrays ("<AADD>"), variables leaving their scope ("<OutScope>") and function returns
// ("<RETURN>"). One VARIABLE row per variable (name and scope) and per element or member; the
// values and moments go to the moment objects.
#pragma once

#include "adapter/replay/base_dao.h"
#include "adapter/replay/replay_debug_info.h"
#include "adapter/replay/variable_moment_daos.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ReplayVariableDAO : public BaseDAO {
public:
    ReplayVariableDAO(ReplayDatabase* database, ReplayVariableValueDAO* values,
                      ReplayVariableMomentDAO* moments);
    std::string getTableName() const override { return "VARIABLE"; }
    std::string getSeqName() const override { return "VARIABLE_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;
    std::vector<std::string> getCreateIndexSql() const override;

    // Each takes the lines of its kind gathered since the previous timestamped line.
    void flushVariableLines(const std::vector<std::string>& lines, const ReplayDebugInfo& info);
    void flushReturnLines(const std::vector<std::string>& lines, const ReplayDebugInfo& info);
    void flushBlockLines(const std::vector<std::string>& lines, const ReplayDebugInfo& info);
    void flushAaddLines(const std::vector<std::string>& lines, const ReplayDebugInfo& info);
    void flushOutScopeLines(const std::vector<std::string>& lines, const ReplayDebugInfo& info);

private:
    // What a variable or container row was inserted with: its id, and the reference that held
    // then (a moment id, or the id of a variable whose open moment is meant).
    struct Cached {
        int id = -1;
        int reference = -1;
        bool referenceIsMoment = false;
    };
    // The variables of one name, one per scope; nearly every name has one.
    struct Scoped {
        int scope;
        Cached cached;
    };
    struct Named {
        Scoped first;
        std::vector<Scoped> more;
        Cached* find(int scope);
    };
    enum ContainerKind { Array, Object };

    // Returns false for a plain "<AADD>" line whose value holds no "(".
    bool parseVariableLine(std::string_view line, const ReplayDebugInfo& info);
    // The variables of the name, for a search of their open moments.
    const std::vector<ReplayVariableMomentDAO::NamedVariable>&
    variablesNamed(std::string_view name);
    // "<name>@<context of the scope>" in key_.
    const std::string& scopedKey(std::string_view name, const ReplayDebugInfo& info);
    int getOrInsert(std::string_view name, int level);
    bool findCached(std::string_view name);
    void cacheContainer(std::string_view name, int id, const ReplayDebugInfo& info);
    bool isContainerType() const;
    void openMoment(int variableId, int parentId, const ReplayDebugInfo& info);
    void openBlockMoment(int variableId, int valueId, const ReplayDebugInfo& info);
    int findContainer(std::string_view path, ContainerKind kind, const ReplayDebugInfo& info);
    int addContainer(std::string_view name, std::string_view valueText, ContainerKind kind,
                     int level, const ReplayDebugInfo& info);
    int nextChildIndex(int containerId);
    std::string addElement(const std::string& containerPath, int level, const ReplayDebugInfo& info);
    void addAaddLine(std::string_view line, const ReplayDebugInfo& info);
    void addReturnReference(std::string_view name,
                            const ReplayVariableMomentDAO::FoundMoment& returned,
                            const ReplayDebugInfo& info);

    int currentId_ = -1;
    int level_ = 0;
    int addedLevel_ = 0;
    int reference_ = -1;
    bool referenceIsMoment_ = false;
    std::unordered_map<std::string, Named> variables_;   // by name
    std::unordered_map<std::string, Cached> containers_; // scopedKey
    // The key of the look-up at hand, its room kept from one look-up to the next.
    std::string key_;
    std::vector<ReplayVariableMomentDAO::NamedVariable> named_;
    std::unordered_map<int, int> childCounters_;
    std::string name_;
    std::string type_;
    std::string value_;
    std::string addedPath_;
    int scope_ = 4;
    int referenceScope_ = 4;
    ReplayVariableValueDAO* values_;
    ReplayVariableMomentDAO* moments_;
    ReplayStatement insert_;
};
