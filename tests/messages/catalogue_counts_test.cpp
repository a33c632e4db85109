// Pins the catalogue table with numbers written out by hand, independently of the table itself:
// a loop over the table alone could not catch a wrong row.
#include "messages/descriptors.h"
#include "messages/message_codes.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using messages::FieldDescriptor;
using messages::FieldDirection;
using messages::FieldKind;
using messages::MessageDescriptor;
using messages::MessageRole;

namespace {

// Copies the whole descriptor array into a new vector on every call, so the tests below can use
// range-for and the standard algorithms over it.
std::vector<MessageDescriptor> All() {
    const MessageDescriptor* d = messages::MessageDescriptors();
    return {d, d + messages::MessageDescriptorCount()};
}

bool IsRequest(const MessageDescriptor& d) {
    return d.role == MessageRole::Request;
}

// Counts only the fields of one direction; for a class with both bodies, In plus Out equals
// fieldCount.
int Count(FieldDirection dir, const MessageDescriptor& d) {
    return static_cast<int>(
        std::count_if(d.fields, d.fields + d.fieldCount,
                      [dir](const FieldDescriptor& f) { return f.direction == dir; }));
}

// The table is copied once, on the first call, and kept in a function-local static, so the
// returned reference stays valid for the rest of the run. A name not in the catalogue throws
// instead of returning a reference to nothing, and the exception ends the test that asked.
const MessageDescriptor& Find(const std::string& name) {
    static const std::vector<MessageDescriptor> all = All();
    auto it = std::find_if(all.begin(), all.end(),
                           [&](const MessageDescriptor& d) { return name == d.name; });
    if (it == all.end()) throw std::runtime_error("no class " + name);
    return *it;
}

// Collects into a std::set, so the result is sorted and can be compared whole against a
// hand-written set.
std::set<std::string> Names(bool (*pred)(const MessageDescriptor&)) {
    std::set<std::string> out;
    for (const auto& d : All())
        if (pred(d)) out.insert(d.name);
    return out;
}

} // namespace

// Requests carry the wait flag and never the answer flag; commands carry the answer flag and never
// the wait flag. The counts check each other: 152 + 23 = 175 requests, and 175 + 981 = 1156
// classes.
TEST(CatalogueCounts, RolesFlagsAndFatal) {
    int requests = 0, commands = 0, wait = 0, noWait = 0, answer = 0, soft = 0;
    for (const auto& d : All()) {
        if (IsRequest(d)) {
            ++requests;
            (d.waits ? wait : noWait)++;
            EXPECT_FALSE(d.hasAnswer) << d.name;
        } else {
            ++commands;
            // Adds the bool as 0 or 1.
            answer += d.hasAnswer;
            EXPECT_FALSE(d.waits) << d.name;
        }
        soft += !d.fatal;
    }
    EXPECT_EQ(1156, requests + commands);
    EXPECT_EQ(175, requests);
    EXPECT_EQ(981, commands);
    EXPECT_EQ(152, wait);
    EXPECT_EQ(23, noWait);
    EXPECT_EQ(326, answer);
    EXPECT_EQ(14, soft);

    // The 14 names must match the soft count above exactly, so a class flipping either way fails
    // both checks.
    const std::set<std::string> softNames = {"MESSAGE_YB_DBGINIREAD_SEC",
                                             "MESSAGE_YB_DBGINIWRITE_SEC",
                                             "MESSAGE_YB_DBGSTOPSERVER_SEC",
                                             "MESSAGE_YB_GETSERVERVERSION",
                                             "MESSAGE_YB_FILEDIALOG",
                                             "MESSAGE_YB_HTTPSGETEX",
                                             "MESSAGE_YB_HTTPSPOSTEX",
                                             "MESSAGE_YB_SETCRYPTO",
                                             "MESSAGE_YB_SETLABEL2",
                                             "MESSAGE_YB_SETMETERPOSITION_NOWAIT",
                                             "MESSAGE_YB_SETMETERPOSITION_WAIT",
                                             "MESSAGE_YB_SETSERVERVERSION",
                                             "MESSAGE_YB_TTREESETCOLSALIGN",
                                             "MESSAGE_YB_UPDATECLIENTVALUE2"};
    EXPECT_EQ(softNames, Names([](const MessageDescriptor& d) { return !d.fatal; }));
}

// Every name starts with MESSAGE_, and the text up to the next underscore is its group.
TEST(CatalogueCounts, NamesArePrefixedUniqueAndSorted) {
    std::map<std::string, int> prefixes;
    std::vector<std::string> names;
    for (const auto& d : All()) {
        std::string n = d.name;
        // rfind from position 0 can match only at the start, so this is a prefix test.
        ASSERT_EQ(0u, n.rfind("MESSAGE_", 0)) << n;
        // For "MESSAGE_YB_QUIT" the next underscore from 8 is at 10, giving substr(8, 2) = "YB". A
        // name with no further underscore would take the rest of the string.
        prefixes[n.substr(8, n.find('_', 8) - 8)]++;
        names.push_back(n);
    }
    // 4 + 31 + 1121 = 1156, the whole catalogue.
    EXPECT_EQ((std::map<std::string, int>{{"QRT", 4}, {"RAS", 31}, {"YB", 1121}}), prefixes);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // On a sorted list any duplicate sits next to its twin, so finding no adjacent equal pair
    // proves the names are unique.
    EXPECT_EQ(names.end(), std::adjacent_find(names.begin(), names.end()));
}

// The first number counts every member of a kind. The second counts classes, each class once per
// kind through the per-class set. Int64 {2, 1}, for example, is one class with an Int64 on each
// side.
TEST(CatalogueCounts, MembersPerKind) {
    // kind -> {members, classes}, as the catalogue's member table lists them
    const std::map<FieldKind, std::pair<int, int>> expected = {
        {FieldKind::Int32, {724, 430}},     {FieldKind::String, {623, 359}},
        {FieldKind::Boolean, {390, 313}},   {FieldKind::HandleC, {300, 187}},
        {FieldKind::StringList, {63, 54}},  {FieldKind::Color, {47, 31}},
        {FieldKind::BinData, {44, 40}},     {FieldKind::Coords, {38, 13}},
        {FieldKind::VariantList, {30, 27}}, {FieldKind::Char, {19, 19}},
        {FieldKind::Datetime, {18, 16}},    {FieldKind::Double, {13, 9}},
        {FieldKind::HandleF, {11, 11}},     {FieldKind::Stream, {10, 10}},
        {FieldKind::Uint32, {9, 9}},        {FieldKind::TValue, {9, 9}},
        {FieldKind::HandleT, {8, 8}},       {FieldKind::Variant, {4, 4}},
        {FieldKind::HandleW, {3, 3}},       {FieldKind::Int64, {2, 1}},
        {FieldKind::KeyCode, {2, 2}},       {FieldKind::BinaryList, {1, 1}},
        {FieldKind::Word, {1, 1}},          {FieldKind::FileTime, {1, 1}},
    };
    std::map<FieldKind, std::pair<int, int>> seen;
    int members = 0;
    for (const auto& d : All()) {
        std::set<FieldKind> kinds;
        for (size_t i = 0; i < d.fieldCount; ++i) {
            seen[d.fields[i].kind].first++;
            kinds.insert(d.fields[i].kind);
            ++members;
        }
        for (FieldKind k : kinds)
            seen[k].second++;
    }
    // 2370 is the sum of the member column.
    EXPECT_EQ(2370, members);
    // A key repeated in the initializer list would be silently dropped by the map, so the size
    // guards against a lost row.
    EXPECT_EQ(24u, expected.size());
    EXPECT_EQ(expected, seen);
}

// Keyed by fieldCount. The rows add up to 1156, and the 132 classes with no fields split into 107
// commands and 25 requests.
TEST(CatalogueCounts, MembersPerClassHistogram) {
    const std::map<size_t, int> expected = {
        {0, 132}, {1, 485}, {2, 257}, {3, 102}, {4, 72}, {5, 34}, {6, 28}, {7, 14}, {8, 8},
        {9, 6},   {10, 4},  {11, 2},  {12, 4},  {13, 5}, {14, 1}, {16, 1}, {18, 1}};
    std::map<size_t, int> seen;
    int bodilessCommands = 0, bodilessRequests = 0;
    for (const auto& d : All()) {
        seen[d.fieldCount]++;
        if (d.fieldCount == 0) (IsRequest(d) ? bodilessRequests : bodilessCommands)++;
    }
    EXPECT_EQ(expected, seen);
    EXPECT_EQ(107, bodilessCommands);
    EXPECT_EQ(25, bodilessRequests);

    // The single 18-field class reads nothing. HTTPSPOSTEX's 3 + 11 is the single 14-field class
    // in the histogram.
    EXPECT_EQ(18, Count(FieldDirection::Out, Find("MESSAGE_YB_REMOTESTARTED_REPLAY")));
    EXPECT_EQ(16, Count(FieldDirection::In, Find("MESSAGE_YB_4GLFORMPERATTR")));
    EXPECT_EQ(3, Count(FieldDirection::Out, Find("MESSAGE_YB_HTTPSPOSTEX")));
    EXPECT_EQ(11, Count(FieldDirection::In, Find("MESSAGE_YB_HTTPSPOSTEX")));
    // Takes the larger of both directions over every class. It matches the histogram's top row
    // only because the 18-field class has a single direction.
    int longest = 0;
    for (const auto& d : All())
        longest = std::max({longest, Count(FieldDirection::In, d), Count(FieldDirection::Out, d)});
    EXPECT_EQ(18, longest);
}

// In fields make the ReadBody and Out fields the WriteBody. The "neither" column repeats the
// bodiless counts, 25 and 107.
TEST(CatalogueCounts, DirectionTable) {
    // role -> {both bodies, ReadBody only, WriteBody only, neither}
    std::map<MessageRole, std::vector<int>> seen = {{MessageRole::Request, {0, 0, 0, 0}},
                                                    {MessageRole::Command, {0, 0, 0, 0}}};
    for (const auto& d : All()) {
        const bool in = Count(FieldDirection::In, d) > 0, out = Count(FieldDirection::Out, d) > 0;
        // Nested conditionals map (in, out) to 0 for both, 1 for In only, 2 for Out only and 3 for
        // neither.
        seen[d.role][in && out ? 0 : in ? 1 : out ? 2 : 3]++;
    }
    EXPECT_EQ((std::vector<int>{54, 21, 75, 25}), seen[MessageRole::Request]);
    EXPECT_EQ((std::vector<int>{177, 601, 96, 107}), seen[MessageRole::Command]);
}

// Any command with Out fields must have the answer flag: 177 + 96 = 273 classes. Another 53 answer
// with no fields, and 273 + 53 gives the 326 answer flags counted earlier.
TEST(CatalogueCounts, AnswerBitAndAnswerFields) {
    int withWriteBody = 0, answerWithoutFields = 0;
    for (const auto& d : All()) {
        if (IsRequest(d)) continue;
        if (Count(FieldDirection::Out, d) > 0) {
            ++withWriteBody;
            EXPECT_TRUE(d.hasAnswer) << d.name;
        } else if (d.hasAnswer) {
            ++answerWithoutFields;
        }
    }
    EXPECT_EQ(273, withWriteBody);
    EXPECT_EQ(53, answerWithoutFields);

    // The one request that reads an answer without waiting for it.
    EXPECT_EQ(std::set<std::string>{"MESSAGE_YB_LOGMESSAGE"}, Names([](const MessageDescriptor& d) {
                  // A request that does not wait yet still has In fields.
                  return IsRequest(d) && !d.waits && Count(FieldDirection::In, d) > 0;
              }));
}

// Within a class, member names are unique and every Out field comes before any In field. An In
// Stream must be the class's last field.
TEST(CatalogueCounts, MemberOrderAndNames) {
    for (const auto& d : All()) {
        std::set<std::string> members;
        bool seenIn = false;
        for (size_t i = 0; i < d.fieldCount; ++i) {
            const FieldDescriptor& f = d.fields[i];
            EXPECT_TRUE(members.insert(f.member).second) << d.name << " " << f.member;
            if (f.direction == FieldDirection::In) {
                // Once an In field is seen, any later Out field fails the order check.
                seenIn = true;
            } else {
                EXPECT_FALSE(seenIn) << d.name << ": WriteBody fields come first";
            }
            if (f.kind == FieldKind::Stream && f.direction == FieldDirection::In) {
                // fieldCount is a size_t, so this compares with i without sign conversion.
                EXPECT_EQ(d.fieldCount - 1, i) << d.name << ": a Stream is the last field read";
            }
        }
    }
}

// Lists, per kind, every class and side where that kind occurs. Per class and side, one field is
// enough for an entry.
TEST(CatalogueCounts, ClassesWithTheRarerKinds) {
    // kind -> "class (direction)" as the member table lists them; "answer" is WriteBody for a
    // command and ReadBody for a request.
    auto listing = [](FieldKind kind) {
        std::set<std::string> out;
        for (const auto& d : All())
            for (size_t i = 0; i < d.fieldCount; ++i)
                if (d.fields[i].kind == kind) {
                    // A request's Out fields are its own and its In fields are its answer; a
                    // command is the reverse. The equality of the two bools encodes both cases.
                    const bool own = (d.fields[i].direction == FieldDirection::Out) == IsRequest(d);
                    out.insert(std::string(d.name) +
                               (own ? (IsRequest(d) ? " request" : " command") : " answer"));
                }
        return out;
    };
    using S = std::set<std::string>;
    EXPECT_EQ((S{"MESSAGE_RAS_GETDEVICECOUNT answer", "MESSAGE_RAS_GETDIALSTATE answer",
                 "MESSAGE_RAS_GETLASTRASERROR answer", "MESSAGE_RAS_GETRASERRORSTRING command",
                 "MESSAGE_YB_GETDISKSPACE answer", "MESSAGE_YB_GRPADD command",
                 "MESSAGE_YB_GRPSETRANGEY command", "MESSAGE_YB_MOBILEREADACCELEROMETER answer",
                 "MESSAGE_YB_TPPDEFINESCALE command"}),
              listing(FieldKind::Double));
    EXPECT_EQ((S{"MESSAGE_YB_FILECREATE answer", "MESSAGE_YB_FILEOPEN answer",
                 "MESSAGE_YB_CHKSUM32 command", "MESSAGE_YB_FILECLOSE command",
                 "MESSAGE_YB_FILEREAD command", "MESSAGE_YB_FILEREADSTRING command",
                 "MESSAGE_YB_FILESEEK command", "MESSAGE_YB_FILESEEK64 command",
                 "MESSAGE_YB_FILEWRITE command", "MESSAGE_YB_FILEWRITESTRING command",
                 "MESSAGE_YB_GETFILESIZE command"}),
              listing(FieldKind::HandleF));
    EXPECT_EQ((S{"MESSAGE_YB_DBGCOMPILE4GL answer", "MESSAGE_YB_DBGGETENV answer",
                 "MESSAGE_YB_DBGGETENV4GL answer", "MESSAGE_YB_DBGGETUSERS answer",
                 "MESSAGE_YB_DBGMAP answer", "MESSAGE_YB_DBGSTACK answer",
                 "MESSAGE_YB_DBGSTARTED answer", "MESSAGE_YB_FILEDIR answer",
                 "MESSAGE_YB_DBGEXCEPTION command", "MESSAGE_YB_PTMENUITEMS command"}),
              listing(FieldKind::Stream));
    EXPECT_EQ((S{"MESSAGE_YB_BGETKEY request", "MESSAGE_YB_DBGISCOMPILED request",
                 "MESSAGE_YB_CHKSUM32 answer", "MESSAGE_YB_CHECKNEEDBMP command",
                 "MESSAGE_YB_CHECKNEEDFILE command", "MESSAGE_YB_SENDBMPBUFFER command",
                 "MESSAGE_YB_SETCURSORIMAGE command", "MESSAGE_YB_SETEPOCH command",
                 "MESSAGE_YB_TMOBILEVIBRATE command"}),
              listing(FieldKind::Uint32));
    EXPECT_EQ((S{"MESSAGE_YB_BGETKEY request", "MESSAGE_YB_COMBOBOXUPDATESERVERVALUE request",
                 "MESSAGE_YB_UPDATEGETSERVERVALUE request", "MESSAGE_YB_UPDATESERVERVALUE request",
                 "MESSAGE_YB_4GLENTERINPUT answer", "MESSAGE_YB_4GLPROCESSINPUT answer",
                 "MESSAGE_YB_FORCEUPDATESERVERVALUE2 answer", "MESSAGE_YB_4GLFORMPERATTR command",
                 "MESSAGE_YB_UPDATECLIENTVALUE command"}),
              listing(FieldKind::TValue));
    EXPECT_EQ((S{"MESSAGE_YB_APPSTARTED request", "MESSAGE_YB_DBGAPPKILLUSER request",
                 "MESSAGE_YB_DBGKILLUSER request", "MESSAGE_YB_DBGMESSAGE request",
                 "MESSAGE_YB_REMOTESTARTED request", "MESSAGE_YB_REMOTESTARTED2 request",
                 "MESSAGE_YB_REMOTESTARTED_REPLAY request", "MESSAGE_YB_DBGSETINFO command"}),
              listing(FieldKind::HandleT));
    EXPECT_EQ((S{"MESSAGE_YB_EXECINSERVER2 answer", "MESSAGE_YB_GUICOMMANDCOMMIT answer",
                 "MESSAGE_YB_MNTCALLPROCEX answer", "MESSAGE_YB_SETPROPERTY command"}),
              listing(FieldKind::Variant));
    EXPECT_EQ((S{"MESSAGE_YB_GETWHANDLE answer", "MESSAGE_YB_MSGRUNBEGIN answer",
                 "MESSAGE_YB_MSGRUNEND command"}),
              listing(FieldKind::HandleW));
    // The same class appears twice because the kind occurs on both of its sides.
    EXPECT_EQ((S{"MESSAGE_YB_FILESEEK64 answer", "MESSAGE_YB_FILESEEK64 command"}),
              listing(FieldKind::Int64));
    EXPECT_EQ((S{"MESSAGE_YB_SETKEYPRESSED request", "MESSAGE_YB_SETKEY command"}),
              listing(FieldKind::KeyCode));
    EXPECT_EQ(S{"MESSAGE_YB_EXECINCLIENT command"}, listing(FieldKind::BinaryList));
    EXPECT_EQ(S{"MESSAGE_YB_GETDADOSEDIT request"}, listing(FieldKind::Word));
    EXPECT_EQ(S{"MESSAGE_YB_RMTUPD_CREATEFILE command"}, listing(FieldKind::FileTime));
}

// Masks the code down to its two flag bits and buckets each class by its combination. Requests
// give 65 + 108 + 2 = 175 and commands 750 + 231 = 981.
TEST(CatalogueCodes, FlagBitDistribution) {
    // role -> {no flag bit, BIT_COMMIT only, BIT_END and BIT_COMMIT}
    std::map<MessageRole, std::vector<int>> seen = {{MessageRole::Request, {0, 0, 0}},
                                                    {MessageRole::Command, {0, 0, 0}}};
    for (const auto& d : All()) {
        const uint16_t bits = d.code & (BIT_COMMIT | BIT_END);
        // ASSERT stops at the first class that breaks this, before it is bucketed.
        ASSERT_NE(BIT_END, bits) << d.name << ": BIT_END never stands alone in the catalogue";
        seen[d.role][bits == 0 ? 0 : bits == BIT_COMMIT ? 1 : 2]++;
    }
    EXPECT_EQ((std::vector<int>{65, 108, 2}), seen[MessageRole::Request]);
    EXPECT_EQ((std::vector<int>{750, 231, 0}), seen[MessageRole::Command]);

    // Pins two specific codes with opposite wait flags.
    EXPECT_EQ(0xC146, Find("MESSAGE_YB_DBGDISCONNECT").code);
    EXPECT_TRUE(Find("MESSAGE_YB_DBGDISCONNECT").waits);
    EXPECT_EQ(0xC166, Find("MESSAGE_YB_FORMCLOSED").code);
    EXPECT_FALSE(Find("MESSAGE_YB_FORMCLOSED").waits);
}

// Crossed with the flag bits, the wait flag (for requests) and the answer flag (for commands) fall
// in every combination that occurs. For example, 91 + 60 + 1 = 152 waiting requests, and 214 + 17
// = 231 commands with BIT_COMMIT.
TEST(CatalogueCodes, WaitAndAnswerAreIndependentOfTheCode) {
    // {wait or answer flag, code bits} -> classes
    std::map<std::pair<bool, uint16_t>, int> requests, commands;
    for (const auto& d : All()) {
        const uint16_t bits = d.code & (BIT_COMMIT | BIT_END);
        if (IsRequest(d))
            requests[{d.waits, bits}]++;
        else
            commands[{d.hasAnswer, bits}]++;
    }
    // operator[] inserts a zero for an absent key, so a combination that never occurs reads as 0
    // rather than failing.
    EXPECT_EQ(91, (requests[{true, BIT_COMMIT}]));
    EXPECT_EQ(60, (requests[{true, 0}]));
    EXPECT_EQ(1, (requests[{true, BIT_COMMIT | BIT_END}]));
    EXPECT_EQ(17, (requests[{false, BIT_COMMIT}]));
    EXPECT_EQ(5, (requests[{false, 0}]));
    EXPECT_EQ(1, (requests[{false, BIT_COMMIT | BIT_END}]));
    EXPECT_EQ(214, (commands[{true, BIT_COMMIT}]));
    EXPECT_EQ(112, (commands[{true, 0}]));
    EXPECT_EQ(17, (commands[{false, BIT_COMMIT}]));
    EXPECT_EQ(638, (commands[{false, 0}]));

    const std::set<std::string> commitWithoutAnswer = {"MESSAGE_YB_COPYTOCLIPBOARD",
                                                       "MESSAGE_YB_CREATETGRIDCONTAINER",
                                                       "MESSAGE_YB_DGDRAWEND",
                                                       "MESSAGE_YB_FORCEUPDATESERVERVALUE",
                                                       "MESSAGE_YB_GUICOMMANDRUNAPP",
                                                       "MESSAGE_YB_HTTPSETPASS",
                                                       "MESSAGE_YB_MESSAGEERROR",
                                                       "MESSAGE_YB_PTMENUITEMS",
                                                       "MESSAGE_YB_QUIT",
                                                       "MESSAGE_YB_SETMETERPOSITION",
                                                       "MESSAGE_YB_SETMETERPOSITION_NOWAIT",
                                                       "MESSAGE_YB_SETPICTUREPRIORITY",
                                                       "MESSAGE_YB_SETREGEX",
                                                       "MESSAGE_YB_SETVERSIONLIB",
                                                       "MESSAGE_YB_TGETSELECT",
                                                       "MESSAGE_YB_WEBENGCLRCACHE",
                                                       "MESSAGE_YB_WEBENGINESETHTML"};
    // Its size must equal the 17 counted for commands[{false, BIT_COMMIT}].
    EXPECT_EQ(commitWithoutAnswer, Names([](const MessageDescriptor& d) {
                  return !IsRequest(d) && !d.hasAnswer && (d.code & BIT_COMMIT) != 0;
              }));
}

// Splits each code into its number and flag bits. Each number must lie in one of three ranges and
// be used with a single flag combination. Codes are unique within a role, but one code is shared
// by a request and a command.
TEST(CatalogueCodes, NumbersAndRoles) {
    std::map<uint16_t, std::set<uint16_t>> bitsPerNumber;
    std::set<uint16_t> requestCodes, commandCodes;
    long requestSum = 0, commandSum = 0;
    for (const auto& d : All()) {
        const uint16_t number = d.code & MESSAGE_NUMBER_MASK;
        const bool inRange = (number >= 0x0001 && number <= 0x04D3) ||
                             (number >= 0x0A8C && number <= 0x0A8F) ||
                             (number >= 0x2199 && number <= 0x2242);
        EXPECT_TRUE(inRange) << d.name;
        // The complement of the mask keeps only the flag bits, so a number seen with two
        // combinations grows a set past size one.
        bitsPerNumber[number].insert(d.code & ~MESSAGE_NUMBER_MASK);
        auto& codes = IsRequest(d) ? requestCodes : commandCodes;
        EXPECT_TRUE(codes.insert(d.code).second) << d.name << ": a code is unique in its role";
        (IsRequest(d) ? requestSum : commandSum) += d.code;
    }
    for (const auto& [number, bits] : bitsPerNumber)
        EXPECT_EQ(1u, bits.size()) << "number " << number << " with two flag combinations";
    // set_intersection needs sorted input, which the std::set iteration order provides.
    std::vector<uint16_t> shared;
    std::set_intersection(requestCodes.begin(), requestCodes.end(), commandCodes.begin(),
                          commandCodes.end(), std::back_inserter(shared));
    EXPECT_EQ(std::vector<uint16_t>{0x0004}, shared);
    // 1156 classes with the single shared code counted once gives 1155 distinct numbers.
    EXPECT_EQ(1155u, bitsPerNumber.size());
    // The sums of all request codes and of all command codes, from the code lists kept apart
    // from the bodies.
    EXPECT_EQ(3958325, requestSum);
    // The sums are held in long, so adding 16-bit codes cannot wrap.
    EXPECT_EQ(9294858, commandSum);
}
