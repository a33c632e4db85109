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

// The base-constructor argument and constructor body that the flag column asks for.
#define CATALOGUE_WAIT_ARG_WAIT , true
#define CATALOGUE_WAIT_ARG_NO_WAIT , false
#define CATALOGUE_WAIT_ARG_ANSWER
#define CATALOGUE_WAIT_ARG_NO_ANSWER

#define CATALOGUE_CTOR_BODY_WAIT
#define CATALOGUE_CTOR_BODY_NO_WAIT
#define CATALOGUE_CTOR_BODY_ANSWER SetHasAnswer();
#define CATALOGUE_CTOR_BODY_NO_ANSWER
