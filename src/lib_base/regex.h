// A regular expression (ECMAScript grammar) with the results of its last search.
//
// An object is for one thread at a time.
#pragma once

#include "lib_base/stringz.h"

#include <regex>
#include <string>

class tRegex {
public:
    // A pattern that does not compile lets std::regex_error leave the constructor.
    tRegex(const std::string& pattern, bool ignoreCase);
    virtual ~tRegex();
    tRegex(const tRegex&) = delete;
    tRegex& operator=(const tRegex&) = delete;

    // The first match in text: the whole match, group 1 and its offset; on failure both texts
    // empty and the offset -1. The match refers into text, which must outlive its use.
    bool Search(const std::string& text);
    // Search on a copy of text that the object keeps until the next SearchText.
    bool SearchText(const char* text);
    // The text after the last match.
    void Suffix(std::string& out) const;
    // Recompiles (ECMAScript, case-sensitive). On failure the old expression stays and the error
    // code and text tell why.
    void SetPattern(const char* pattern);

    const std::string& Pattern() const { return pattern_; }
    const std::string& WholeMatch() const { return wholeMatch_; }
    const std::string& FirstGroup() const { return firstGroup_; }
    // -1 after a failed search, and when group 1 took no part in the match.
    int GroupPosition() const { return groupPosition_; }
    int ErrorCode() const { return errorCode_; }
    const tString& ErrorText() const { return errorText_; }

private:
    std::string pattern_;
    std::string searched_; // SearchText's copy of its text
    std::regex* expression_;
    std::smatch match_;
    int groupPosition_ = 0;
    std::string wholeMatch_;
    std::string firstGroup_;
    int errorCode_ = 0;
    tString errorText_;
};
