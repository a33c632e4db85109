// Multipart/form-data bodies built from a description of their parts.
//
// A description is text made of parts, each beginning with a Content-Disposition line (the name
// in any case) and running to the next one or to the end. A part whose text holds "filename="
// is a file part: its bytes follow its header text, read through the caller's file source.
#pragma once

#include "lib_base/stringz.h"

// The boundary used when the Content-Type line names none.
extern const char* const kDefaultBoundary;

// Where a multipart body gets the bytes of the files its parts name.
class tMultipartFiles {
public:
    virtual ~tMultipartFiles() = default;
    // The whole file; false (after its own error line) when it cannot be read completely.
    virtual bool Read(const tString& name, tString& bytes) = 0;
};

// True for a multipart/form-data Content-Type line. hasContentType tells whether the line is a
// Content-Type line at all. Without a usable "boundary=" the line gets "; boundary=" and the
// default boundary appended, and that is the boundary.
bool CheckMultipartLine(tString& line, tString& boundary, bool& hasContentType);

// Rewrites the description into the multipart body. False, with the body unchanged, when a
// file part has no quoted name, a file cannot be read, or there is no part at all.
bool BuildMultipartBody(tString& body, const tString& boundary, tMultipartFiles& files);

// The error line of the multipart build: "\n[ERROR][SERVER] [ThreadID <id>] " and the texts.
void MultipartError(const char* text, const char* detail);
