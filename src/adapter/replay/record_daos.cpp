/*
 * Creates and fills the tables of the recorded run: the execution row from a JSON description
 * file, the target and thread rows hung off it, contexts by name, links between an execution and
 * its sources, and the create statements of four tables left empty. Parsing fills info.execution
 * and replayVersion_, and insertExecution then binds those fields. The target lookup reads
 * info.execution.id and sets info.targetId, which the thread lookup reads, so the calls run
 * execution, target, thread in that order. Each DAO builds its statements once in its constructor
 * and reuses them for every row.
 */
#include "adapter/replay/record_daos.h"

#include "adapter/replay/import_bounds.h"
#include "adapter/replay/log_text.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <cmath>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Converts through the locale's 8-bit codec; a missing or non-string value gives an empty string.
std::string Local8Bit(const QJsonValue& value) {
    return value.toString().toLocal8Bit().toStdString();
}

// A JSON number as a 64-bit integer, the fraction cut off.
std::int64_t Truncated(const QJsonValue& value) {
    // A missing or non-numeric value reads as 0.0 and so gives 0. The cast cuts toward zero: 12.9
    // gives 12, -12.9 gives -12, 1.5e3 gives 1500.
    const double d = value.toDouble();
    if (!std::isfinite(d)) return 0;
    // Casting a double outside the int64 range is undefined, so values from 9.2e18 up (just under
    // the limit of about 9.223e18) clamp first: 1e19 gives the maximum, -1e19 the minimum.
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

} // namespace

// --- execution

ReplayExecutionDAO::ReplayExecutionDAO(ReplayDatabase* database)
    : BaseDAO(database),
      insert_(database,
              "INSERT INTO EXECUTION (ID, ALIAS, DESCRIPTION, ENVIRONMENTNAME, MACHINEID, "
              "PROGRAMPARAMETERS, RECORDINGEND, RECORDINGSTART, REPLAYVERSION, SERVERADDRESS, "
              "SERVERBUILD, SERVERNAME, STARTPROGRAM, STARTSOURCENAME) VALUES "
              "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)") {}

std::string ReplayExecutionDAO::getCreateTableSql() const {
    return createTableSql("(ID NUMBER(10) NOT NULL, ALIAS VARCHAR, DESCRIPTION VARCHAR, "
                          "ENVIRONMENTNAME VARCHAR, MACHINEID VARCHAR, PROGRAMPARAMETERS VARCHAR, "
                          "RECORDINGEND NUMBER(19) NOT NULL, RECORDINGSTART NUMBER(19) NOT NULL, "
                          "REPLAYVERSION VARCHAR, SERVERADDRESS VARCHAR, SERVERBUILD VARCHAR, "
                          "SERVERNAME VARCHAR, STARTPROGRAM VARCHAR, STARTSOURCENAME VARCHAR, "
                          "PRIMARY KEY (ID))");
}

void ReplayExecutionDAO::parseInfo(const QString& path, ReplayDebugInfo& info) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
    parseInfo(file, info);
}

void ReplayExecutionDAO::parseInfo(QFile& file, ReplayDebugInfo& info) {
    // The lines joined without separators. Read in text mode and converted back through the
    // 8-bit code page, the file's bytes reach the parser as they are.
    QByteArray joined = file.readAll();
    // Drops a leading UTF-8 byte-order mark so the parser sees the JSON text first.
    if (joined.startsWith("\xEF\xBB\xBF")) joined.remove(0, 3);
    // Newlines are JSON whitespace between tokens, so removing them leaves the structure as it
    // was.
    joined.replace('\n', QByteArray());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(joined, &error);
    // On a parse error nothing in info or replayVersion_ changes; the callers still insert the
    // execution row.
    if (document.isNull()) {
        // The file came from outside: its start is enough to recognise it.
        ReplayDatabase::print(
            "\nError parsing Json: " + error.errorString().toLocal8Bit().toStdString() + "\r\n" +
            replay::ShortPrefix(joined.toStdString()) + "\n");
        return;
    }
    // A top-level array or scalar gives an empty object, so the loop sets nothing.
    const QJsonObject top = document.object();
    ReplayExecutionInfo& execution = info.execution;
    // QJsonObject keeps its keys sorted, so the order here is alphabetical, not the file's.
    // replayVersion is the one key held on the DAO instead of the execution record.
    for (const QString& key : top.keys()) {
        const QJsonValue value = top.value(key);
        if (key == QLatin1String("replayVersion")) {
            replayVersion_ = Local8Bit(value);
            continue;
        }
        // Each execution member overwrites the record: the last in key order wins.
        execution.key = key.toLocal8Bit().toStdString();
        // A member that is not an object reads as empty, resetting every field to 0 or an empty
        // string.
        const QJsonObject member = value.toObject();
        execution.recordingStart = Truncated(member.value("recordingStart"));
        execution.recordingEnd = Truncated(member.value("recordingEnd"));
        execution.id = member.value("id").toInt();
        setSequence(execution.id);
        execution.alias = Local8Bit(member.value("Alias"));
        execution.description = Local8Bit(member.value("Description"));
        execution.environment = Local8Bit(member.value("Environment"));
        execution.machineId = Local8Bit(member.value("machineId"));
        execution.startProgramParams = Local8Bit(member.value("startProgramParams"));
        execution.serverAddress = Local8Bit(member.value("serverAddress"));
        execution.serverBuild = Local8Bit(member.value("serverBuild"));
        execution.serverName = Local8Bit(member.value("serverName"));
        execution.startProgram = Local8Bit(member.value("startProgram"));
        execution.startSourceName = Local8Bit(member.value("startSourceName"));
    }
}

// The row is inserted even when the file cannot be opened or parsed, with whatever info already
// held.
void ReplayExecutionDAO::importInfo(const QString& path, ReplayDebugInfo& info) {
    parseInfo(path, info);
    insertExecution(info);
}

void ReplayExecutionDAO::importInfo(int fd, ReplayDebugInfo& info) {
    // Read through a descriptor of its own, from its start.
    const int copy = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    QFile file;
    if (copy >= 0 && ::lseek(copy, 0, SEEK_SET) == 0 &&
        file.open(copy, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle))
        parseInfo(file, info);
    else if (copy >= 0)
        ::close(copy);
    // Runs on every path, read or not, as the path form does.
    insertExecution(info);
}

void ReplayExecutionDAO::insertExecution(ReplayDebugInfo& info) {
    // The text is bound without a copy, so e must stay unchanged until exec returns; info is the
    // caller's and outlives the call.
    const ReplayExecutionInfo& e = info.execution;
    // Indexes follow the INSERT's column list, which is alphabetical after ID, so RECORDINGEND (7)
    // comes before RECORDINGSTART (8).
    insert_.bind(1, e.id)
        .bindText(2, e.alias)
        .bindText(3, e.description)
        .bindText(4, e.environment)
        .bindText(5, e.machineId)
        .bindText(6, e.startProgramParams)
        .bind(7, e.recordingEnd)
        .bind(8, e.recordingStart)
        .bindText(9, replayVersion_)
        .bindText(10, e.serverAddress)
        .bindText(11, e.serverBuild)
        .bindText(12, e.serverName)
        .bindText(13, e.startProgram)
        .bindText(14, e.startSourceName)
        .exec();
}

// --- target and thread

ReplayTargetDAO::ReplayTargetDAO(ReplayDatabase* database)
    : BaseDAO(database),
      select_(database, "SELECT ID FROM TARGET WHERE executionId = ?1"),
      insert_(database, "INSERT INTO TARGET (ID, SERVERTHREADID, executionId) VALUES(?1,?2,?3)") {}

// SQLite column names ignore case, so the select's executionId matches EXECUTIONID.
std::string ReplayTargetDAO::getCreateTableSql() const {
    return createTableSql(
        "(ID NUMBER(10) NOT NULL, SERVERTHREADID VARCHAR, EXECUTIONID NUMBER(10), PRIMARY KEY (ID))");
}

void ReplayTargetDAO::getOrInsert(ReplayDebugInfo& info) {
    // A negative result means the execution has no target yet.
    targetId_ = selectId(select_.bind(1, info.execution.id), -1);
    if (targetId_ < 0) {
        targetId_ = nextId();
        // Every target is the recording's one server thread, numbered 1234.
        insert_.bind(1, targetId_).bind(2, 1234).bind(3, info.execution.id).exec();
    }
    // Set on both paths, so the thread lookup that follows always sees a target id.
    info.targetId = targetId_;
}

ReplayThreadDAO::ReplayThreadDAO(ReplayDatabase* database)
    : BaseDAO(database),
      select_(database, "SELECT ID FROM THREAD WHERE targetId = ?1"),
      insert_(database, "INSERT INTO THREAD (ID, targetId) VALUES(?1,?2)") {}

std::string ReplayThreadDAO::getCreateTableSql() const {
    return createTableSql("(ID NUMBER(10) NOT NULL, TARGETID NUMBER(10), PRIMARY KEY (ID))");
}

void ReplayThreadDAO::getOrInsert(ReplayDebugInfo& info) {
    // Keyed by info.targetId, so the target's getOrInsert must run first.
    threadId_ = selectId(select_.bind(1, info.targetId), -1);
    if (threadId_ < 0) {
        threadId_ = nextId();
        insert_.bind(1, threadId_).bind(2, info.targetId).exec();
    }
    info.threadId = threadId_;
}

// --- contexts

ReplayContextDAO::ReplayContextDAO(ReplayDatabase* database)
    : BaseDAO(database), insert_(database, "INSERT INTO CONTEXT (ID, NAME) VALUES(?1,?2)") {}

std::string ReplayContextDAO::getCreateTableSql() const {
    return createTableSql("(ID NUMBER(10) NOT NULL, NAME VARCHAR, PRIMARY KEY (ID) )");
}

std::vector<std::string> ReplayContextDAO::getCreateIndexSql() const {
    // A replay session finds the contexts of a frame by name.
    return {"CREATE INDEX IF NOT EXISTS CONTEXT_NAME ON CONTEXT (NAME)"};
}

// Example: " Main " trims to "Main"; the first call finds nothing, inserts, and stores, say, id 5;
// a following "Main" returns 5 from the last-name check without a map lookup.
int ReplayContextDAO::getOrInsert(std::string_view name) {
    const std::string_view trimmed = replay::Trimmed(name);
    // lastId_ starts at -1, so the empty lastName_ cannot match an empty name before the first
    // lookup.
    if (lastId_ >= 0 && trimmed == lastName_) return lastId_;
    int id = find(trimmed);
    if (id < 0) {
        // The id is kept even when the row could not be written.
        id = insert(trimmed);
        ids_.emplace(trimmed, id);
    }
    lastName_.assign(trimmed);
    lastId_ = id;
    return id;
}

int ReplayContextDAO::find(std::string_view name) const {
    // The map is keyed by std::string, so the view is copied into a reused buffer rather than a
    // new string each lookup.
    key_.assign(name);
    const auto found = ids_.find(key_);
    return found != ids_.end() ? found->second : -1;
}

int ReplayContextDAO::insert(std::string_view name) {
    // Only getOrInsert records ids in ids_; a name added through this alone is not seen by find.
    const int id = nextId();
    insert_.bind(1, id).bindText(2, name).exec();
    return id;
}

// --- execution sources

ReplayExecutionSourceDAO::ReplayExecutionSourceDAO(ReplayDatabase* database)
    : BaseDAO(database), insert_(database, "INSERT INTO EXECUTION_SOURCE VALUES(?1,?2)") {}

std::string ReplayExecutionSourceDAO::getCreateTableSql() const {
    // The key is the pair, so inserting the same execution and source twice fails and exec prints
    // the error.
    return createTableSql("(EXECUTION_ID NUMBER(10) NOT NULL, SOURCE_ID NUMBER(10) NOT NULL, "
                          "PRIMARY KEY (EXECUTION_ID, SOURCE_ID))");
}

void ReplayExecutionSourceDAO::insert(int executionId, int sourceId) {
    // The INSERT names no columns, so the values go in table column order: execution first, then
    // source.
    insert_.bind(1, executionId).bind(2, sourceId).exec();
}

// --- tables without rows

std::string ReplayFunctionDAO::getCreateTableSql() const {
    // Only the create statement is given; these tables keep no statements of their own.
    return createTableSql(
        "(ID NUMBER(10) NOT NULL, NAME VARCHAR, SOURCEID NUMBER(10), PRIMARY KEY (ID))");
}

std::string ReplayTableDAO::getCreateTableSql() const {
    return createTableSql(
        "(ID NUMBER(10) NOT NULL, DESCRIPTION VARCHAR, NAME VARCHAR, PRIMARY KEY (ID))");
}

std::string ReplayTableMemberDAO::getCreateTableSql() const {
    return createTableSql("(ID NUMBER(10) NOT NULL, DESCRIPTION VARCHAR, NAME VARCHAR, "
                          "TYPE VARCHAR, PRIMARY KEY (ID))");
}

std::string ReplayTableMomentDAO::getCreateTableSql() const {
    return createTableSql("(ID NUMBER(10) NOT NULL, MEMBERID NUMBER(10) NOT NULL, "
                          "STACKMOMENTID NUMBER(10) NOT NULL, TABLEID NUMBER(10) NOT NULL, "
                          "TIMELINESTARTID NUMBER(10), TIMELINEENDID NUMBER(10), PRIMARY KEY (ID))");
}
