/*
 * Builds directory-listing entries and spells an entry's attribute bits as letters. The
 * constructor copies the name into the entry's own string.
 */
#include "lib_base/fileinfo.h"

tFileInfo::tFileInfo(const char* name, int size, std::int64_t time, int attributes)
    : size_(size), time_(time), attributes_(attributes) {
    name_.AssignChars(name);
}

tString& tFileInfo::AttrLetters(const tFileInfo& entry, tString& text) {
    static const struct {
        int bit;
        char letter;
    } kLetters[] = {
        {FATTR_NORMAL, 'N'},    {FATTR_HIDDEN, 'H'},        {FATTR_SYSTEM, 'S'},
        {FATTR_ARCHIVE, 'A'},   {FATTR_DIRECTORY, 'D'},     {FATTR_COMPRESSED, 'C'},
        {FATTR_READONLY, 'R'},  {FATTR_ENCRYPTED, 'E'},     {FATTR_NOT_INDEXED, 'I'},
        {FATTR_OFFLINE, 'O'},   {FATTR_REPARSE_POINT, 'P'}, {FATTR_SPARSE, 'Z'},
        {FATTR_TEMPORARY, 'T'}, {FATTR_OFFLINE, 'V'},
    };
    text.Clear();
    // Letters follow the table's order, not bit order. For example, attributes 0x0021 (read-only
    // and archive) give "AR".
    for (const auto& l : kLetters)
        if (entry.attributes_ & l.bit) text.AppendChar(l.letter);
    return text;
}
