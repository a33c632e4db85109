#include "adapter/timetravel/recorded_values.h"

#include "adapter/timetravel/replay_queries.h"
#include "adapter/timetravel/row_numbers.h"

#include <algorithm>
#include <climits>

namespace timetravel {

namespace {

// A reference may name a moment that is itself a reference; a damaged recording could make a
// ring of them.
constexpr int kMaxReferenceHops = 16;

struct ScopeKind {
    char kind;
    const char* name;
    unsigned modifiers; // bit n: VARIABLE.MODIFIER n
};

// A local's context also holds class variables (modifier 6), which a live session lists with the
// locals.
constexpr ScopeKind kLocal = {'3', "Local", 1u << 4 | 1u << 6};
constexpr ScopeKind kPrivate = {'2', "Private", 1u << 2};
constexpr ScopeKind kPublic = {'1', "Public", 1u << 1};
constexpr ScopeKind kStatic = {'5', "Static", 1u << 3};

bool Holds(unsigned modifiers, int modifier) {
    return modifier >= 0 && modifier < 32 && (modifiers & (1u << modifier)) != 0;
}

QString Text(const ReplayRow& row, int column) {
    const char* text = row.text(column);
    return text != nullptr ? QString::fromLocal8Bit(text) : QString();
}

bool IsArray(const QString& type) {
    return type.startsWith(QLatin1Char('A'));
}
bool IsObject(const QString& type) {
    return type.startsWith(QLatin1Char('O'));
}

// A plain dump line keeps a character value's double quotes; a block line does not. A server
// sends neither, and the live session adds its own.
QString Unquoted(const QString& type, const QString& value) {
    const bool character = type.startsWith(QLatin1Char('C')) || type.startsWith(QLatin1Char('c'));
    if (character && value.size() >= 2 && value.startsWith(QLatin1Char('"')) &&
        value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}

// A member's own part of its recorded path: "[2]" of "aItens[2]", "NOME" of "oCli:NOME".
QString MemberName(const QString& full, const QString& container) {
    QString rest;
    if (full.size() > container.size() && full.startsWith(container, Qt::CaseInsensitive)) {
        rest = full.mid(container.size());
    } else {
        const int cut =
            std::max(full.lastIndexOf(QLatin1Char(':')), full.lastIndexOf(QLatin1Char('[')));
        rest = cut >= 0 ? full.mid(cut) : full;
    }
    if (rest.startsWith(QLatin1Char(':'))) rest = rest.mid(1);
    return rest.isEmpty() ? full : rest;
}

QString MemberPathOf(const QString& container, const QString& member) {
    return member.startsWith(QLatin1Char('[')) ? container + member
                                               : container + QLatin1Char(':') + member;
}

} // namespace

namespace {

// False for a moment that holds a number no import writes: one cut to 32 bits would name
// another row, or another step.
bool ReadMoment(const ReplayRow& row, RecordedValues::Moment* moment) {
    moment->contextId = kNoContext;
    moment->ended = !row.isNull(6);
    return Narrow(row, 0, INT_MIN, &moment->id) && Narrow(row, 1, INT_MIN, &moment->variableId) &&
           (row.isNull(2) || Narrow(row, 2, INT_MIN, &moment->contextId)) &&
           IdOr(row, 3, &moment->valueId, INT_MIN) && IdOr(row, 4, &moment->reference, INT_MIN) &&
           Narrow(row, 5, INT_MIN, &moment->start) && IdOr(row, 6, &moment->end, INT_MIN);
}

} // namespace

// Where to look: a context, and the container whose members are meant (-1 for variables).
struct RecordedValues::Place {
    const ScopeKind* scope = nullptr;
    int contextId = kNoContext;
    int after = -1;
    int parentId = -1;
};

RecordedValues::RecordedValues(ReplayDatabase* database)
    : context_(database, sql::kContextNamed), nextTop_(database, sql::kNextVariable),
      nextMember_(database, sql::kNextMember), latestTop_(database, sql::kLatestVariableMoment),
      latestMember_(database, sql::kLatestMemberMoment), moment_(database, sql::kMoment),
      value_(database, sql::kValue), variable_(database, sql::kVariable),
      named_(database, sql::kVariablesNamed) {}

int RecordedValues::contextNamed(const QString& name) {
    int id = kNoContext;
    const QByteArray text = name.trimmed().toLocal8Bit();
    context_.bindText(1, std::string_view(text.constData(), static_cast<std::size_t>(text.size())))
        .query([&id](const ReplayRow& row) {
            if (!Narrow(row, 0, INT_MIN, &id)) id = kNoContext;
        });
    return id;
}

FrameContexts RecordedValues::contextsOf(const QString& function, const QString& source,
                                         int callStep) {
    FrameContexts frame;
    frame.local = contextNamed(function);
    frame.localAfter = callStep;
    frame.statics = contextNamed(source);
    return frame;
}

int RecordedValues::privateContext() {
    if (!privateKnown_) {
        privateContext_ = contextNamed(QStringLiteral("2"));
        privateKnown_ = true;
    }
    return privateContext_;
}

std::vector<RecordedValues::Named> RecordedValues::named(const QString& name) {
    for (const NamedEntry& entry : namedCache_) {
        if (!entry.rows.empty() && entry.name == name) return entry.rows;
    }
    NamedEntry& entry = namedCache_[namedNext_];
    namedNext_ = (namedNext_ + 1) % namedCache_.size();
    entry.name = name;
    entry.rows.clear();
    std::vector<int> ids;
    const QByteArray text = name.toLocal8Bit();
    named_.bindText(1, std::string_view(text.constData(), static_cast<std::size_t>(text.size())))
        .query([&ids](const ReplayRow& row) {
            int id = -1;
            if (Narrow(row, 0, 0, &id)) ids.push_back(id);
        });
    std::sort(ids.begin(), ids.end());
    for (int id : ids) {
        Named row;
        row.id = id;
        if (variableRow(id, &row.name, &row.modifier)) entry.rows.push_back(row);
    }
    return entry.rows;
}

std::vector<RecordedValues::Place> RecordedValues::placesOf(const FrameContexts& frame) {
    // Locals, privates, publics, statics: the order of a live session's scopes.
    return {{&kLocal, frame.local, frame.localAfter, -1},
            {&kPrivate, privateContext(), -1, -1},
            {&kPublic, -1, -1, -1},
            {&kStatic, frame.statics, -1, -1}};
}

bool RecordedValues::latest(const Place& place, int variableId, int step, Moment* moment) {
    ReplayStatement& query =
        place.parentId < 0 ? latestTop_ : latestMember_.bind(4, place.parentId);
    bool found = false;
    query.bind(1, place.contextId)
        .bind(2, variableId)
        .bind(3, step)
        .query([&](const ReplayRow& row) { found = ReadMoment(row, moment); });
    return found;
}

bool RecordedValues::holds(const Moment& moment, int step, int after) const {
    return moment.start > after && (!moment.ended || moment.end >= step);
}

int RecordedValues::nextVariable(const Place& place, int afterId) {
    ReplayStatement& query = place.parentId < 0 ? nextTop_ : nextMember_.bind(3, place.parentId);
    int id = -1;
    query.bind(1, place.contextId).bind(2, afterId).query([&id, afterId](const ReplayRow& row) {
        // The listing goes on from this id, so it must lie beyond the last: an id that is no
        // number or more than an int holds (no import writes either) would bring the next
        // search back to the same row, and ends the listing instead.
        const long long read = row.integer(0);
        id = read > afterId && read <= INT_MAX ? static_cast<int>(read) : -1;
    });
    return id;
}

bool RecordedValues::variableRow(int id, QString* name, int* modifier) {
    bool found = false;
    variable_.bind(1, id).query([&](const ReplayRow& row) {
        found = true;
        *name = Text(row, 0);
        // One that no import writes puts the variable in no scope.
        if (!Narrow(row, 1, INT_MIN, modifier)) *modifier = -1;
    });
    return found;
}

void RecordedValues::describe(const Moment& moment, int step, int after,
                              RecordedVariable* variable) {
    Moment held = moment;
    // A reference shows the value of the moment it names; an array or object it names is shared,
    // so its members are that one's, at whatever step they are asked for.
    for (int hop = 0; held.valueId < 0 && held.reference >= 0 && hop < kMaxReferenceHops; ++hop) {
        Moment next;
        bool found = false;
        moment_.bind(1, held.reference).query(
            [&](const ReplayRow& row) { found = ReadMoment(row, &next); });
        if (!found) break;
        held = next;
        after = -1;
    }
    QString type = QStringLiteral("U");
    QString value = QStringLiteral("NIL");
    if (held.valueId >= 0) {
        value_.bind(1, held.valueId).query([&](const ReplayRow& row) {
            type = Text(row, 0);
            value = Text(row, 1);
        });
    }
    variable->type = type;
    variable->value = Unquoted(type, value);
    variable->members = MemberHandle();
    variable->memberCount = 0;
    if (IsArray(type) || IsObject(type)) {
        variable->members = {held.contextId, held.variableId, after};
        if (IsArray(type)) variable->memberCount = countMembers(step, variable->members);
    }
}

int RecordedValues::countMembers(int step, const MemberHandle& handle) {
    const Place place{nullptr, handle.contextId, handle.after, handle.variableId};
    int count = 0;
    for (int id = nextVariable(place, -1); id >= 0; id = nextVariable(place, id)) {
        Moment moment;
        if (latest(place, id, step, &moment) && holds(moment, step, handle.after)) ++count;
    }
    return count;
}

std::vector<RecordedScope> RecordedValues::scopes(int step, const FrameContexts& frame) {
    std::vector<RecordedScope> scopes;
    for (const Place& place : placesOf(frame)) {
        RecordedScope scope;
        scope.kind = place.scope->kind;
        scope.name = QString::fromLatin1(place.scope->name);
        if (place.contextId != kNoContext) {
            for (int id = nextVariable(place, -1); id >= 0; id = nextVariable(place, id)) {
                QString name;
                int modifier = 0;
                Moment moment;
                if (!variableRow(id, &name, &modifier) ||
                    !Holds(place.scope->modifiers, modifier) || !latest(place, id, step, &moment) ||
                    !holds(moment, step, place.after))
                    continue;
                RecordedVariable variable;
                variable.name = name;
                variable.path = name;
                describe(moment, step, place.after, &variable);
                scope.variables.push_back(std::move(variable));
            }
        }
        scopes.push_back(std::move(scope));
    }
    return scopes;
}

std::vector<RecordedVariable> RecordedValues::members(int step, const MemberHandle& handle,
                                                      const QString& path) {
    std::vector<RecordedVariable> members;
    QString containerName;
    int modifier = 0;
    if (!handle.valid() || !variableRow(handle.variableId, &containerName, &modifier))
        return members;
    const Place place{nullptr, handle.contextId, handle.after, handle.variableId};
    for (int id = nextVariable(place, -1); id >= 0; id = nextVariable(place, id)) {
        QString name;
        Moment moment;
        if (!variableRow(id, &name, &modifier) || !latest(place, id, step, &moment) ||
            !holds(moment, step, handle.after))
            continue;
        RecordedVariable member;
        member.name = MemberName(name, containerName);
        member.path = MemberPathOf(path, member.name);
        describe(moment, step, handle.after, &member);
        members.push_back(std::move(member));
    }
    return members;
}

bool RecordedValues::find(int step, const FrameContexts& frame, const MemberPath& path,
                          RecordedVariable* variable) {
    // As the language resolves a name: the frame's own locals and statics before the memory
    // variables (placesOf gives locals, privates, publics, statics).
    const std::vector<Place> scopes = placesOf(frame);
    const Place places[] = {scopes[0], scopes[3], scopes[1], scopes[2]};
    RecordedVariable found;
    bool have = false;
    for (const Place& place : places) {
        if (place.contextId == kNoContext) continue;
        for (const Named& root : named(path.root)) {
            Moment moment;
            if (!Holds(place.scope->modifiers, root.modifier) ||
                !latest(place, root.id, step, &moment) || !holds(moment, step, place.after))
                continue;
            found.name = found.path = root.name;
            describe(moment, step, place.after, &found);
            have = true;
            break;
        }
        if (have) break;
    }
    if (!have) return false;
    for (const QString& member : path.members) {
        const MemberHandle container = found.members;
        QString recordedName;
        int modifier = 0;
        // A reference's members are those of the variable it names, under that one's name.
        if (!container.valid() || !variableRow(container.variableId, &recordedName, &modifier))
            return false;
        const Place place{nullptr, container.contextId, container.after, container.variableId};
        bool next = false;
        for (const Named& candidate : named(recordedName + member)) {
            Moment moment;
            if (!latest(place, candidate.id, step, &moment) ||
                !holds(moment, step, container.after))
                continue;
            found.name = MemberName(candidate.name, recordedName);
            found.path = MemberPathOf(found.path, found.name);
            describe(moment, step, container.after, &found);
            next = true;
            break;
        }
        if (!next) return false;
    }
    *variable = found;
    return true;
}

} // namespace timetravel
