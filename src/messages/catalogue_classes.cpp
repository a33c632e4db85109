/*
 * Defines the constructor of every class in catalogue.def, with its base class chosen by role and
 * its base argument and body chosen by flag.
 */
#include "messages/catalogue.h"

#define NO_FIELDS
// An ANSWER class passes no wait argument and calls SetHasAnswer; WAIT and NO_WAIT pass true or
// false.
#define MESSAGE_CLASS(name, code, role, flag, fatal, fields)                                       \
    name::name(uint16_t channel)                                                                   \
        : CATALOGUE_BASE_##role(channel, code CATALOGUE_WAIT_ARG_##flag) {                         \
        CATALOGUE_CTOR_BODY_##flag                                                                 \
    }
#include "messages/catalogue.def"
#undef MESSAGE_CLASS
#undef NO_FIELDS
