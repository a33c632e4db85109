// Every class's ReadBody: the In fields in wire order, each read with the class's fatal flag.

#include "messages/catalogue.h"

#define NO_FIELDS
#define IN(kind, member)                                                                           \
    ::messages::FieldOps<::messages::FieldKind::kind>::Read(reader, member, fatalRead);
#define OUT(kind, member)
#define MESSAGE_CLASS(name, code, role, flag, fatalFlag, fields)                                   \
    void name::ReadBody(TConnectionReader* reader) {                                               \
        [[maybe_unused]] constexpr bool fatalRead = CATALOGUE_FATAL_##fatalFlag;                   \
        fields                                                                                     \
    }
#include "messages/catalogue.def"
#undef MESSAGE_CLASS
#undef OUT
#undef IN
#undef NO_FIELDS
