#pragma once

// What the role, flag and fatal columns of catalogue.def stand for, for its expansions.

#define CATALOGUE_ROLE_REQUEST ::messages::MessageRole::Request
#define CATALOGUE_ROLE_COMMAND ::messages::MessageRole::Command

#define CATALOGUE_BASE_REQUEST TSendMessage
#define CATALOGUE_BASE_COMMAND TReceiveMessage

#define CATALOGUE_WAITS_WAIT true
#define CATALOGUE_WAITS_NO_WAIT false
#define CATALOGUE_WAITS_ANSWER false
#define CATALOGUE_WAITS_NO_ANSWER false

#define CATALOGUE_ANSWERS_WAIT false
#define CATALOGUE_ANSWERS_NO_WAIT false
#define CATALOGUE_ANSWERS_ANSWER true
#define CATALOGUE_ANSWERS_NO_ANSWER false

#define CATALOGUE_FATAL_FATAL true
#define CATALOGUE_FATAL_SOFT false
