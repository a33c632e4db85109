// Three pattern matchers over C strings. Each takes the text and pattern with a start position
// in each and, when end is not null, stores the text position where the match ended.
//
// MatchWildcard: file-name wildcards, '*' any run and '?' any one character, letters compared
// without regard to ASCII case. MatchLike: SQL LIKE, '%' and '_', exact comparison, '\' makes
// the next pattern character literal. MatchGlob: '*' and '?', exact comparison, '\' escapes,
// and character sets such as [a-z], where '^' negates the items that follow it.
#pragma once

bool MatchWildcardText(const char* text, const char* pattern);
bool MatchWildcard(const char* text, int textPosition, const char* pattern, int patternPosition,
                   int* end);
bool MatchLike(const char* text, int textPosition, const char* pattern, int patternPosition,
               int* end);
bool MatchGlob(const char* text, int textPosition, const char* pattern, int patternPosition,
               int* end);
