/*
 * Turns the variable lines of the replay log into VARIABLE rows and hands their values and moments
 * to ReplayVariableValueDAO and ReplayVariableMomentDAO. Each flush method takes one kind of
 * block: plain lines, array and object blocks, "<AADD>" additions, out-of-scope lines and returns.
 * Each first parses a line into the members name_, type_, scope_, value_ and reference_, which
 * getOrInsert and openMoment then read, so parsing must come first for every line. variables_
 * caches variable ids by name and scope, containers_ caches arrays and objects by scoped path, and
 * childCounters_ numbers each array's elements; key_ and named_ are scratch buffers reused by
 * every lookup.
 */
#include "adapter/replay/variable_dao.h"

#include "adapter/replay/log_text.h"
#include "adapter/replay/variable_lines.h"

using replay::Contains;
using replay::Count;
using replay::Left;
using replay::Mid;

ReplayVariableDAO::ReplayVariableDAO(ReplayDatabase* database, ReplayVariableValueDAO* values,
                                     ReplayVariableMomentDAO* moments)
    : BaseDAO(database),
      values_(values),
      moments_(moments),
      insert_(database, "INSERT INTO VARIABLE( ID, MODIFIER, NAME, TREE_LEVEL ) "
                        "VALUES(?1,?2,?3,?4)") {}

std::string ReplayVariableDAO::getCreateTableSql() const {
    return createTableSql("(ID NUMBER(10) NOT NULL, MODIFIER NUMBER(2), NAME VARCHAR, "
                          "TREE_LEVEL NUMBER(10), PRIMARY KEY (ID))");
}

std::vector<std::string> ReplayVariableDAO::getCreateIndexSql() const {
    // Readers look variables up by name; a replay session as the language compares names.
    return {"CREATE INDEX IF NOT EXISTS VARIABLE_NAME ON VARIABLE (NAME)",
            "CREATE INDEX IF NOT EXISTS VARIABLE_NAME_NOCASE ON VARIABLE (NAME COLLATE NOCASE)"};
}

// --- keys and rows

ReplayVariableDAO::Cached* ReplayVariableDAO::Named::find(int scope) {
    // A name's first scope sits in first and any others in more, which is searched linearly.
    if (first.scope == scope) return &first.cached;
    for (Scoped& other : more)
        if (other.scope == scope) return &other.cached;
    return nullptr;
}

const std::string& ReplayVariableDAO::scopedKey(std::string_view name,
                                                const ReplayDebugInfo& info) {
    key_.assign(name);
    switch (scope_) {
    case 1: key_.append("@PUBLIC"); break;
    case 2: key_.append("@2"); break;
    case 3: key_.append(1, '@').append(info.sourceName); break;
    default: key_.append(1, '@').append(info.functionName); break;
    }
    return key_;
}

const std::vector<ReplayVariableMomentDAO::NamedVariable>&
ReplayVariableDAO::variablesNamed(std::string_view name) {
    // Lists the variable of this name in every scope, first scope first; the vector is reused, so
    // a later call replaces its contents.
    named_.clear();
    key_.assign(name);
    const auto found = variables_.find(key_);
    if (found != variables_.end()) {
        named_.push_back({found->second.first.cached.id, found->second.first.scope});
        for (const Scoped& other : found->second.more)
            named_.push_back({other.cached.id, other.scope});
    }
    return named_;
}

int ReplayVariableDAO::getOrInsert(std::string_view name, int level) {
    key_.assign(name);
    const auto named = variables_.find(key_);
    if (named != variables_.end()) {
        // Only an entry in the current scope_ counts; the same name in another scope gets a row of
        // its own.
        if (const Cached* cached = named->second.find(scope_)) {
            // The reference the row was made with replaces the one the line set.
            currentId_ = cached->id;
            reference_ = cached->reference;
            referenceIsMoment_ = cached->referenceIsMoment;
            return currentId_;
        }
    }
    // A new row in scope_ at the given level is cached with the reference now in reference_ and
    // referenceIsMoment_, so later lines of that name restore it.
    currentId_ = nextId();
    insert_.bind(1, currentId_).bind(2, scope_).bindText(3, name).bind(4, level).exec();
    const Scoped made{scope_, Cached{currentId_, reference_, referenceIsMoment_}};
    if (named != variables_.end()) {
        named->second.more.push_back(made);
    } else {
        variables_.emplace(key_, Named{made, {}});
    }
    return currentId_;
}

// Same lookup as getOrInsert, but it never inserts; false leaves currentId_ and the reference
// members as they were.
bool ReplayVariableDAO::findCached(std::string_view name) {
    key_.assign(name);
    const auto named = variables_.find(key_);
    const Cached* cached = named != variables_.end() ? named->second.find(scope_) : nullptr;
    if (cached == nullptr) return false;
    currentId_ = cached->id;
    reference_ = cached->reference;
    referenceIsMoment_ = cached->referenceIsMoment;
    return true;
}

// Matches the "A" and "O" type codes that addContainer writes for arrays and objects.
bool ReplayVariableDAO::isContainerType() const { return type_ == "A" || type_ == "O"; }

void ReplayVariableDAO::cacheContainer(std::string_view name, int id, const ReplayDebugInfo& info) {
    // emplace keeps an existing entry for the key, whereas addContainer overwrites it.
    containers_.emplace(scopedKey(name, info), Cached{id, reference_, referenceIsMoment_});
}

void ReplayVariableDAO::openMoment(int variableId, int parentId, const ReplayDebugInfo& info) {
    // A line that referred to something records a reference instead of a value: either directly to
    // a moment, or to the variable id in reference_ passed with referenceScope_. Only the other
    // path creates a VALUE row.
    if (reference_ != -1) {
        if (referenceIsMoment_) {
            moments_->openMomentReference(variableId, parentId, scope_, reference_, info);
        } else {
            moments_->openReference(variableId, parentId, scope_, reference_, referenceScope_,
                                    info);
        }
        return;
    }
    const int valueId = values_->getOrInsert(value_, type_);
    moments_->openMoment(parentId, variableId, valueId, value_, scope_, info);
}

// --- plain variable lines

bool ReplayVariableDAO::parseVariableLine(std::string_view line, const ReplayDebugInfo& info) {
    // Reset for each line so a reference from the previous line never carries over.
    reference_ = -1;
    referenceIsMoment_ = false;
    const replay::VariableLine parsed = replay::ParseVariableLine(line);
    name_.assign(parsed.name);
    type_.assign(parsed.type);
    scope_ = parsed.scope;
    value_.assign(parsed.value);

    const replay::ValueReference reference = replay::ParseValueReference(value_);
    if (reference.kind == replay::ValueReference::OpenMoment) {
        // The reference is the moment found itself (or the one it refers to in turn), not a
        // variable whose moment would be looked up again.
        const ReplayVariableMomentDAO::FoundMoment moment =
            moments_->findOpenMoment(variablesNamed(reference.key), {}, info);
        // Taking the found moment's own reference when it has one follows one step of indirection,
        // so a reference to a reference points at what that one referred to.
        reference_ = moment.reference >= 0 ? moment.reference : moment.id;
        referenceIsMoment_ = true;
        referenceScope_ = moment.scope;
        value_.clear();
        return false;
    }
    if (reference.kind == replay::ValueReference::Container) {
        // The key uses the line's scope_, so a container cached under another scope is not found
        // and the line keeps its plain value.
        const auto container = containers_.find(scopedKey(reference.key, info));
        if (container != containers_.end()) {
            const Cached& c = container->second;
            reference_ = c.reference >= 0 ? c.reference : c.id;
            // A container that itself holds a reference passes that reference and its kind on;
            // otherwise the reference is the container's variable id.
            referenceIsMoment_ = c.reference >= 0 && c.referenceIsMoment;
            referenceScope_ = reference.scope;
            value_.clear();
            return true;
        }
    }
    // flushVariableLines ignores the result. addAaddLine keeps the parsed type when it is true and
    // infers one when it is false. Example: value "Date()" gives true.
    return Contains(value_, '(');
}

void ReplayVariableDAO::flushVariableLines(const std::vector<std::string>& lines,
                                           const ReplayDebugInfo& info) {
    for (const std::string& line : lines) {
        parseVariableLine(line, info);
        // Plain lines are top-level, at level 0 with parent -1.
        const int id = getOrInsert(name_, 0);
        openMoment(id, -1, info);
        // A container is cached under its scoped name so later block and "<AADD>" lines can find
        // it as a parent or reference.
        if (isContainerType()) {
            cacheContainer(name_, id, info);
            reference_ = -1;
        }
    }
}

// --- array and object blocks

void ReplayVariableDAO::flushBlockLines(const std::vector<std::string>& lines,
                                        const ReplayDebugInfo& info) {
    for (const std::string& line : lines) {
        replay::BlockLine parsed = replay::ParseBlockLine(line);
        reference_ = -1;
        referenceIsMoment_ = false;
        name_ = std::move(parsed.name);
        scope_ = parsed.scope;
        level_ = parsed.level;
        type_ = std::move(parsed.type);
        value_ = std::move(parsed.value);
        const int id = getOrInsert(name_, level_);
        // A value row is made for every block line, container or not.
        const int valueId = values_->getOrInsert(value_, type_);
        if (isContainerType()) {
            cacheContainer(name_, id, info);
            reference_ = -1;
        }
        openBlockMoment(id, valueId, info);
    }
}

void ReplayVariableDAO::openBlockMoment(int variableId, int valueId, const ReplayDebugInfo& info) {
    const std::string name = name_;
    std::string_view q = name;
    const int colon = replay::LastIndexOf(name, ':');
    // q is the last ":" segment and decides whether the line is an array element or an object
    // member.
    if (colon >= 0) q = Mid(name, colon + 1);
    int parent = -1;
    // Example: "A:B[2]" has q "B[2]", so its parent is the array "A:B"; "A:B" has parent object
    // "A"; "X[1][2]" has parent array "X[1]". A name with neither "[" nor ":" is top-level, with
    // parent -1.
    if (Contains(q, '[')) {
        parent = findContainer(Left(name, replay::LastIndexOf(name, '[')), Array, info);
        // Advances the array's counter so later addElement calls number after the block's
        // elements; the returned index is not used here.
        nextChildIndex(parent);
    } else if (Contains(name, ':')) {
        const std::string member = ":" + std::string(q);
        parent = findContainer(Left(name, replay::LastIndexOf(name, member)), Object, info);
    }
    moments_->openMoment(parent, variableId, valueId, value_, scope_, info);
}

int ReplayVariableDAO::findContainer(std::string_view path, ContainerKind kind,
                                     const ReplayDebugInfo& info) {
    const auto cached = containers_.find(scopedKey(path, info));
    if (cached != containers_.end()) return cached->second.id;
    // A missing parent becomes a "..." placeholder one level up. level_ is first raised to 1 so
    // that level is never negative, and the raised value stays in the member.
    if (level_ < 1) level_ = 1;
    return addContainer(path, "...", kind, level_ - 1, info);
}

int ReplayVariableDAO::addContainer(std::string_view name, std::string_view valueText,
                                    ContainerKind kind, int level, const ReplayDebugInfo& info) {
    // Copied so the text stays fixed while getOrInsert and scopedKey rewrite key_.
    const std::string path(name);
    const int id = getOrInsert(path, level);
    const int valueId = values_->getOrInsert(valueText, kind == Object ? "O" : "A");
    moments_->openMoment(-1, id, valueId, valueText, scope_, info);
    // Overwrites any cached entry and clears its reference, since the placeholder carries none.
    containers_[scopedKey(path, info)] = Cached{id, -1, false};
    return id;
}

// Counts per container id from 1, so successive calls on one container return 1, 2, 3 and so on.
int ReplayVariableDAO::nextChildIndex(int containerId) {
    const auto counter = childCounters_.find(containerId);
    if (counter == childCounters_.end()) {
        childCounters_.emplace(containerId, 1);
        return 1;
    }
    return ++counter->second;
}

// --- elements added to arrays

std::string ReplayVariableDAO::addElement(const std::string& containerPath, int level,
                                          const ReplayDebugInfo& info) {
    // A container not seen before is created as a placeholder at the given level, and the element
    // goes one level deeper.
    const auto cached = containers_.find(scopedKey(containerPath, info));
    const int parent = cached != containers_.end()
                           ? cached->second.id
                           : addContainer(containerPath, "...", Array, level, info);
    const int index = nextChildIndex(parent);
    // Example: "ARR" whose counter stood at 2 gives "ARR[3]"; indexes come from this counter, not
    // from the log.
    std::string elementPath = containerPath + "[" + replay::Decimal(index) + "]";
    const int id = getOrInsert(elementPath, level + 1);
    // openMoment reads the reference, value_ and type_ left by the line just parsed, so these must
    // be set before this call.
    openMoment(id, parent, info);
    if (isContainerType()) cacheContainer(elementPath, id, info);
    return elementPath;
}

void ReplayVariableDAO::addAaddLine(std::string_view line, const ReplayDebugInfo& info) {
    // Mid(line, 6) drops the six characters of "<AADD>".
    const bool holdsParenthesis = parseVariableLine(Mid(line, 6), info);
    const std::string path = name_;
    // Example: "ARR[1]" has level 1, so its new element "ARR[1][n]" gets level 2.
    level_ = Count(path, '[');
    if (!holdsParenthesis) type_.assign(replay::InferType(value_));
    addElement(path, level_, info);
}

void ReplayVariableDAO::flushAaddLines(const std::vector<std::string>& lines,
                                       const ReplayDebugInfo& info) {
    // After a header line, every remaining line is read as an element of the array the header
    // added; the mode never ends within one call.
    bool elementMode = false;
    addedPath_.clear();
    for (const std::string& line : lines) {
        if (elementMode) {
            if (Contains(line, "-> ARRAY")) continue;
            const replay::AaddElement element = replay::ParseAaddElement(line);
            type_.assign(element.type);
            value_.assign(element.value);
            // Elements go into addedPath_, the element the header created, with the level
            // recounted from its brackets.
            addedLevel_ = Count(addedPath_, '[');
            const std::string path = addedPath_;
            addElement(path, addedLevel_, info);
            continue;
        }
        // Before a header, lines that do not start with "<AADD>" are dropped.
        if (!replay::StartsWith(line, "<AADD>")) continue;
        if (replay::IsAaddHeader(line)) {
            const replay::AaddHeader header = replay::ParseAaddHeader(line);
            type_.assign(header.type);
            value_ = header.value;
            scope_ = header.scope;
            addedLevel_ = header.level;
            addedPath_ = addElement(std::string(header.path), addedLevel_, info);
            elementMode = true;
        } else {
            addAaddLine(line, info);
        }
    }
}

// --- variables leaving their scope

void ReplayVariableDAO::flushOutScopeLines(const std::vector<std::string>& lines,
                                           const ReplayDebugInfo& info) {
    for (const std::string& line : lines) {
        const replay::OutScopeLine parsed = replay::ParseOutScopeLine(line);
        name_.assign(parsed.name);
        scope_ = parsed.scope;
        level_ = 0;
        // Only a variable cached in the line's scope is closed; an unknown name, or one from
        // another scope, is ignored.
        if (findCached(name_)) moments_->closeMoment(currentId_, scope_, info);
    }
}

// --- function returns

void ReplayVariableDAO::flushReturnLines(const std::vector<std::string>& lines,
                                         const ReplayDebugInfo& info) {
    // Holds the moment named by the latest "<RETURN>" line; "[RF]" lines before any such line use
    // its default value.
    ReplayVariableMomentDAO::FoundMoment returned;
    std::vector<std::string> plain;
    for (const std::string& line : lines) {
        if (replay::StartsWith(line, "<RETURN>")) {
            std::string_view name;
            // Before any function returned there is no frame whose value could be meant.
            if (replay::ParseReturnReference(line, &name) && info.returnedFrame != nullptr)
                returned = moments_->findOpenMoment(variablesNamed(name),
                                                    info.returnedFrame->functionName, info);
        } else if (Contains(line, "[RF]")) {
            const replay::ReturnedLine parsed = replay::ParseReturnedLine(line);
            scope_ = parsed.scope;
            addReturnReference(parsed.name, returned, info);
        } else {
            // Other lines are collected and flushed after the loop, so return references are
            // written before them whatever the line order.
            plain.push_back(line);
        }
    }
    if (!plain.empty()) flushVariableLines(plain, info);
}

void ReplayVariableDAO::addReturnReference(std::string_view name,
                                           const ReplayVariableMomentDAO::FoundMoment& returned,
                                           const ReplayDebugInfo& info) {
    const int id = getOrInsert(name, 0);
    ReplayVariableMomentDAO::VarMomentInfo record;
    record.variableId = id;
    // The new moment takes the returned moment's parent and points at that moment; valueId stays
    // -1 because no VALUE row is made for a reference.
    record.parentId = returned.parentId;
    record.reference = returned.id;
    record.isReference = true;
    record.scope = scope_;
    record.valueId = -1;
    record.stackLevel = info.stackLevel;
    moments_->openReturnReference(record, scope_, info);
}
