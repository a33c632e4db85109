// Random recorded logs through the replay import's line path: the classifier, every line layout's
// parser and the data-access objects, into an in-memory database. A line whose first byte is a
// control character from 1 to 11 has it replaced by the start of one of the log's line forms, so
// that mutations reach the parsers behind each form. The log is framed by a push and a step
// before it and a step after it, so that every gathered line is imported. SQL failures are
// results; a crash, a read past a text or an exception is a finding.
// The database and its tables are made once (replay_store.h); each input's rows are undone.
#include "adapter/replay/line_classifier.h"
#include "adapter/replay/log_import.h"
#include "adapter/replay/log_reader.h"
#include "adapter/replay/replay_daos.h"
#include "adapter/replay/replay_database.h"
#include "adapter/replay/timeline_daos.h"
#include "adapter/replay/variable_lines.h"
#include "platform/log.h"
#include "replay_store.h"
#include "sqlite_arena.h"

#include <QTextCodec>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kForms[] = {
    "",
    "<AADD>",
    "<AADD>a = (A) (4) -> ARRAY (",
    "<RETURN> [E]",
    "<OutScope>",
    "<Push>",
    "<Pop>",
    "<10:00:00:000> ",
    "x (N) (4) = ",
    "a (A) (4) -> ARRAY (",
    "a (A) (4)[1] -> ",
    "o (O) (2):M -> ",
};

std::string Expand(std::string_view line) {
    if (!line.empty() && line[0] >= 1 && line[0] <= 11)
        return kForms[static_cast<int>(line[0])] + std::string(line.substr(1));
    return std::string(line);
}

void ParseAlone(std::string_view line) {
    const auto variable = replay::ParseVariableLine(line);
    replay::ParseValueReference(variable.value);
    replay::ParseBlockLine(line);
    if (replay::IsAaddHeader(line)) replay::ParseAaddHeader(line);
    replay::ParseAaddElement(line);
    replay::ParseOutScopeLine(line);
    std::string_view name;
    replay::ParseReturnReference(line, &name);
    replay::ParseReturnedLine(line);
    replay::InferType(variable.value);
    ReplayTimeLineDAO::parseLine(line);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::UseSqliteArena();
    nexlog::StderrOff(); // the database's console texts, one per input
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::ReplayStore* const store = new fuzzsupport::ReplayStore(false);
    store->input([&](ReplayDaos& daos, ReplayDebugInfo& info) {
        ReplayLogImport log(daos, info);

        std::string text = "<Push>MAIN\n<10:00:00:000> P.NXS-1-d\n";
        ForEachLogLine(std::string_view(reinterpret_cast<const char*>(data), size),
                       [&text](std::string_view line) { text += Expand(line) + "\n"; });
        text += "<10:00:00:001> P.NXS-2-d\n";
        ForEachLogLine(text, [&log](std::string_view line) {
            ParseAlone(line);
            log.importLine(line);
        });
    });
    return 0;
}
