// Every class's WriteBody: the Out fields in wire order.

#include "messages/catalogue.h"

#define NO_FIELDS
#define IN(kind, member)
// Each Out field expands to one FieldOps Write call in declaration order; In fields expand to
// nothing, so a class with no Out fields gets an empty WriteBody.
#define OUT(kind, member) ::messages::FieldOps<::messages::FieldKind::kind>::Write(reader, member);
#define MESSAGE_CLASS(name, code, role, flag, fatal, fields)                                       \
    void name::WriteBody(TConnectionReader* reader) {                                              \
        fields                                                                                     \
    }
#include "messages/catalogue.def"
#undef MESSAGE_CLASS
#undef OUT
#undef IN
#undef NO_FIELDS
