/*
 * Maps enumeration values to their protocol texts through fixed tables indexed by the value, and
 * checksum names back to their index. NameOf checks each lookup's bounds and falls back to a given
 * text.
 */
#include "adapter/dap/enums.h"

#include <iterator>

namespace DAP {

namespace {

// Ordered as CompletionItemType, so each value indexes its own name.
const char* const kCompletionItemTypes[] = {
    "method", "function", "constructor", "field",     "variable",    "class",   "interface",
    "module", "property", "unit",        "value",     "enum",        "keyword", "snippet",
    "text",   "color",    "file",        "reference", "customcolor",
};

const char* const kExceptionBreakModes[] = {"never", "always", "unhandled", "userUnhandled"};

const char* const kColumnDescriptorTypes[] = {"string", "number", "boolean", "unixTimestampUTC"};

const char* const kChecksumAlgorithms[] = {"MD5", "SHA1", "SHA256", "timestamp"};

template <std::size_t N>
QString NameOf(const char* const (&names)[N], int value, const char* fallback) {
    // A negative value, or one at or past the table's length, gives the fallback, so a cast from
    // an out-of-range int never reads past the array.
    if (value < 0 || std::size_t(value) >= N) return QString::fromLatin1(fallback);
    return QString::fromLatin1(names[value]);
}

} // namespace

QString completionItemTypeName(CompletionItemType type) {
    return NameOf(kCompletionItemTypes, int(type), "");
}

QString exceptionBreakModeName(ExceptionBreakMode mode) {
    return NameOf(kExceptionBreakModes, int(mode), "");
}

QString columnDescriptorTypeName(ColumnDescriptorType type) {
    return NameOf(kColumnDescriptorTypes, int(type), "string");
}

int checksumAlgorithmFromName(const QString& name) {
    // The comparison is case-sensitive, so "md5" gives -1.
    for (std::size_t i = 0; i < std::size(kChecksumAlgorithms); ++i) {
        if (name == QLatin1String(kChecksumAlgorithms[i])) return int(i);
    }
    return -1;
}

QString checksumAlgorithmName(int algorithm) {
    return NameOf(kChecksumAlgorithms, algorithm, "");
}

} // namespace DAP
