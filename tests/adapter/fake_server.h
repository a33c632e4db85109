// A server for the breakpoint and variables handlers (their own tests and the controller's), in
// process: it answers variable lists and
// evaluations from tables, fails every request it has no answer for (the sender then returns
// null, as after a failed send), and keeps one line of text per request as the server saw it.
#pragma once

#include "lib_base/memstream.h"
#include "messages/catalogue.h"
#include "support/recording_thread.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace adaptertest {

// One record of a variable-list reply; an older server's type is its first character.
struct EnvVar {
    std::string name;
    std::string type;
    std::string value;
};

// A variable-list reply: the count, then the records in the given layout. A 4GL record whose
// type begins with 'X' has no value.
inline std::string EnvBytes(bool layout4GL, int count, const std::vector<EnvVar>& vars) {
    TMemoryStream s;
    s.WriteYBInt(count, -1);
    for (const EnvVar& v : vars) {
        s.WriteYBString(v.name.c_str(), -1);
        if (layout4GL) {
            s.WriteYBString(v.type.c_str(), -1);
            if (!v.type.empty() && v.type[0] == 'X') continue;
        } else {
            s.WriteYBChar(v.type.empty() ? '\0' : v.type[0], -1);
        }
        s.WriteYBString(v.value.c_str(), -1);
    }
    return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetSize());
}
inline std::string EnvBytes(bool layout4GL, const std::vector<EnvVar>& vars) {
    return EnvBytes(layout4GL, static_cast<int>(vars.size()), vars);
}

class FakeServer : public testsupport::RecordingThread {
public:
    explicit FakeServer(int type = 1, const std::string& build = DEFAULT_BUILD) {
        SetServerType(type);
        SetBuild(build);
    }

    // Variable-list replies by "KIND " for a scope's list (any frame), "KIND FRAME NAME" for
    // members ("O 2 aItens").
    std::map<std::string, std::string> env;
    // Evaluation answers by expression: its type text and value.
    std::map<std::string, std::pair<std::string, std::string>> eval;
    // "GETENV 3 0 ", "GETENV4GL O 2 aItens", "EVAL x", "EVAL4GL x", "SETBREAK 1 MAIN.NXS 10"
    std::vector<std::string> requests;
    // Lines whose breakpoints the server refuses (their send gets no answer).
    std::set<int> refusedLines;

    int SendMessage(TMessage* message, bool wait) override {
        const int result = Answer(message) ? 0 : -1;
        sent.push_back({message->GetCode(), message->GetChannel(), wait, message});
        return result;
    }

    // The requests of one kind of line ("EVAL", "GETENV"), in order.
    std::vector<std::string> Requests(const std::string& prefix) const {
        std::vector<std::string> lines;
        for (const std::string& line : requests) {
            if (line.compare(0, prefix.size() + 1, prefix + " ") == 0) lines.push_back(line);
        }
        return lines;
    }

private:
    // The answer's stream holds the whole answer with its position after the fields before the
    // stream, as the connection reader leaves it: a few bytes stand in front here.
    static void FillStream(TMemoryStream& stream, const std::string& bytes) {
        stream.Clear();
        stream.Write("\x01\x02\x03", 3, -1);
        stream.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), -1);
        stream.Seek(3);
    }

    template <typename M>
    bool AnswerEnv(M* m, const char* name) {
        std::string names;
        for (int i = 0; i < m->names.Count(); ++i)
            names += (i ? "," : "") + std::string(m->names.Get(i));
        const std::string frame = std::to_string(m->level);
        const std::string key =
            std::string(1, m->scope) + " " + (names.empty() ? "" : frame + " " + names);
        requests.push_back(std::string(name) + " " + m->scope + " " + frame + " " + names);
        const auto reply = env.find(key);
        if (reply == env.end()) return false;
        FillStream(m->result, reply->second);
        return true;
    }

    bool Answer(TMessage* message) {
        switch (message->GetCode()) {
        case MESSAGE_YB_DBGGETENV::CODE:
            return AnswerEnv(static_cast<MESSAGE_YB_DBGGETENV*>(message), "GETENV");
        case MESSAGE_YB_DBGGETENV4GL::CODE:
            return AnswerEnv(static_cast<MESSAGE_YB_DBGGETENV4GL*>(message), "GETENV4GL");
        case MESSAGE_YB_DBGEVAL::CODE: {
            auto* m = static_cast<MESSAGE_YB_DBGEVAL*>(message);
            requests.push_back("EVAL " + std::string(m->expression.c_str()));
            const auto answer = eval.find(m->expression.c_str());
            if (answer == eval.end()) return false;
            m->type = answer->second.first.empty() ? '\0' : answer->second.first[0];
            m->value = answer->second.second.c_str();
            return true;
        }
        case MESSAGE_YB_DBGEVAL4GL::CODE: {
            auto* m = static_cast<MESSAGE_YB_DBGEVAL4GL*>(message);
            requests.push_back("EVAL4GL " + std::string(m->expression.c_str()));
            const auto answer = eval.find(m->expression.c_str());
            if (answer == eval.end()) return false;
            m->type = answer->second.first.c_str();
            m->value = answer->second.second.c_str();
            return true;
        }
        case MESSAGE_YB_DBGSETBREAK::CODE: {
            auto* m = static_cast<MESSAGE_YB_DBGSETBREAK*>(message);
            requests.push_back("SETBREAK " + std::string(m->set ? "1 " : "0 ") + m->source.c_str() +
                               " " + std::to_string(m->line));
            return refusedLines.count(m->line) == 0;
        }
        default:
            return true;
        }
    }
};

} // namespace adaptertest
