/*
 * Wraps a heap-allocated std::regex and keeps the results of the last search. Search copies the
 * whole match, group 1 and its offset out of match_. SearchText first copies its text into
 * searched_, since match_ refers into the searched string and Suffix reads through it. SetPattern
 * builds the new expression before deleting the old one, so a regex_error leaves the previous
 * expression in use and sets only the error code and text.
 */
#include "lib_base/regex.h"

tRegex::tRegex(const std::string& pattern, bool ignoreCase)
    : pattern_(pattern),
      expression_(new std::regex(pattern, ignoreCase ? std::regex::icase | std::regex::ECMAScript
                                                     : std::regex::ECMAScript)) {}

tRegex::~tRegex() {
    delete expression_;
}

bool tRegex::Search(const std::string& text) {
    if (std::regex_search(text, match_, *expression_)) {
        wholeMatch_ = match_[0].str();
        const bool grouped = match_.size() > 1 && match_[1].matched;
        firstGroup_ = grouped ? match_[1].str() : std::string();
        // The offset is counted from the start of the searched text.
        groupPosition_ = grouped ? static_cast<int>(match_.position(1)) : -1;
        return true;
    }
    wholeMatch_.clear();
    firstGroup_.clear();
    groupPosition_ = -1;
    return false;
}

bool tRegex::SearchText(const char* text) {
    // The copy lives in the object, so the match (and Suffix) stay valid until the next search.
    searched_.assign(text != nullptr ? text : "");
    return Search(searched_);
}

void tRegex::Suffix(std::string& out) const {
    out = match_.suffix().str();
}

void tRegex::SetPattern(const char* pattern) {
    try {
        // Built before the delete: if construction throws, expression_ still points at the old
        // expression.
        auto* fresh = new std::regex(pattern != nullptr ? pattern : "", std::regex::ECMAScript);
        delete expression_;
        expression_ = fresh;
        errorCode_ = 0;
        errorText_.AssignChars("");
    } catch (const std::regex_error& e) {
        errorCode_ = static_cast<int>(e.code());
        errorText_.AssignChars(e.what());
    }
}
