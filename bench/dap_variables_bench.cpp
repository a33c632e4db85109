// How fast a `variables` response goes out: 100 to 100,000 variables through the adapter's own
// send path (the response's body written straight as JSON text by the transport's writer, the
// message numbered, framed and handed to its channel, the log as it stands without a log file),
// against the same variables encoded and framed as a C++ DAP library built on nlohmann json does
// it: a json object per variable, then `dump`. Both start from their own ready records and end
// with the bytes of the frame; both frames are parsed and compared.
#include "adapter/dap/bodies.h"
#include "adapter/dap/dap_msg.h"
#include "adapter/dap/responses.h"
#include "bench_util.h"
#include "platform/log.h"

#include <QJsonDocument>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

struct PlainVariable {
    std::string name, value, type, kind, visibility, evaluateName;
    int variablesReference = 0, namedVariables = 0, indexedVariables = 0;
};

// What the variables of a business program look like: numbers, texts (some accented), dates,
// logicals and a few arrays and objects that open further.
std::vector<PlainVariable> Variables(int count) {
    std::vector<PlainVariable> out;
    for (int i = 0; i < count; ++i) {
        PlainVariable v;
        const std::string n = std::to_string(i);
        switch (i % 5) {
        case 0:
            v = {"nTotal" + n, std::to_string(i * 37) + ".25", "N", "property", "public", ""};
            break;
        case 1:
            v = {"cCliente" + n, "\"José da Conceição " + n + "\"", "C", "property", "public", ""};
            break;
        case 2:
            v = {"dVenc" + n, "12/03/2024", "D", "property", "private", ""};
            break;
        case 3:
            v = {"lPago" + n, i % 2 ? ".T." : ".F.", "L", "property", "public", ""};
            break;
        default:
            v = {"aItens" + n, "Array (" + n + ")", "A", "data", "public", ""};
            v.variablesReference = 5000 + i;
            v.indexedVariables = i % 50;
            break;
        }
        v.evaluateName = v.name;
        out.push_back(v);
    }
    return out;
}

DAP::VariableList ToDap(const std::vector<PlainVariable>& plain) {
    DAP::VariableList out;
    out.reserve(int(plain.size()));
    for (const PlainVariable& p : plain) {
        DAP::Variable v;
        v.name = QString::fromStdString(p.name);
        v.value = QString::fromStdString(p.value);
        v.type = QString::fromStdString(p.type);
        v.presentationHint.kind = QString::fromStdString(p.kind);
        v.presentationHint.visibility = QString::fromStdString(p.visibility);
        v.evaluateName = QString::fromStdString(p.evaluateName);
        v.variablesReference = p.variablesReference;
        v.namedVariables = p.namedVariables;
        v.indexedVariables = p.indexedVariables;
        out.append(v);
    }
    return out;
}

// The adapter's send path: the controller answers a request exactly so.
QByteArray Adapter(tDAPMsg& transport, const DAP::VariableList& variables) {
    QByteArray sent;
    transport.SetSink([&sent](const QByteArray& message) { sent = message; });
    DAP::Responses::VariablesResponse response;
    response.request_seq = 40;
    response.success = true;
    response.body.variables = variables;
    transport.SendResponseOf(response, 40);
    return sent;
}

// Written the fast way for nlohmann: members set in place, the list reserved, objects moved in.
std::string Reference(const std::vector<PlainVariable>& variables, int seq) {
    nlohmann::json list = nlohmann::json::array();
    list.get_ref<nlohmann::json::array_t&>().reserve(variables.size());
    for (const PlainVariable& v : variables) {
        nlohmann::json item;
        item["name"] = v.name;
        item["value"] = v.value;
        item["type"] = v.type;
        nlohmann::json& hint = item["presentationHint"];
        hint["kind"] = v.kind;
        hint["visibility"] = v.visibility;
        item["evaluateName"] = v.evaluateName;
        item["variablesReference"] = v.variablesReference;
        item["namedVariables"] = v.namedVariables;
        item["indexedVariables"] = v.indexedVariables;
        list.push_back(std::move(item));
    }
    nlohmann::json message;
    message["seq"] = seq;
    message["type"] = "response";
    message["request_seq"] = 40;
    message["success"] = true;
    message["command"] = "variables";
    // A success carries no message.
    message["body"]["variables"] = std::move(list);
    const std::string json = message.dump();
    std::string frame = "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n";
    frame += json;
    return frame;
}

QByteArray BodyOf(const QByteArray& frame) {
    return frame.mid(frame.indexOf("\r\n\r\n") + 4);
}

// The frames' JSON, parsed: equal when both say the same, whatever the order of their keys.
bool SameMessage(const QByteArray& adapter, const std::string& reference) {
    const QByteArray body = BodyOf(adapter);
    if (!adapter.startsWith("Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"))
        return false;
    const QJsonDocument ours = QJsonDocument::fromJson(body);
    const QJsonDocument theirs =
        QJsonDocument::fromJson(BodyOf(QByteArray::fromStdString(reference)));
    return !ours.isNull() && ours == theirs;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = bench::Quick(argc, argv);
    // As the adapter runs without a log file.
    nexlog::StderrOff();
    const std::vector<int> counts =
        quick ? std::vector<int>{100, 1000} : std::vector<int>{100, 1000, 10000, 100000};
    std::printf("dap_variables: a variables response through the adapter's send path, against "
                "nlohmann json (an object per variable, then dump); medians\n");
    bool allSame = true;
    for (const int count : counts) {
        const int runs = quick ? 1 : count >= 100000 ? 7 : count >= 10000 ? 21 : 101;
        const std::vector<PlainVariable> plain = Variables(count);
        const DAP::VariableList dap = ToDap(plain);

        // The first message of a transport is numbered 1.
        tDAPMsg checked;
        const bool same = SameMessage(Adapter(checked, dap), Reference(plain, 1));
        allSame = allSame && same;

        tDAPMsg transport;
        QByteArray adapter;
        std::string reference;
        const std::vector<double> t =
            bench::Medians(runs, {[&] { reference = Reference(plain, 41); },
                                  [&] { adapter = Adapter(transport, dap); }});
        std::printf("%d variables, %d bytes framed, %d runs:\n", count, int(adapter.size()), runs);
        bench::Line("reference: nlohmann json objects, dump, framed", t[0]);
        bench::Line("adapter: the send path", t[1]);
        bench::Ratio("ratio adapter / reference", t[1] / t[0], "<= 0.5");
        std::printf("  same message (both parsed and compared): %s\n", same ? "yes" : "NO");
    }
    return allSame ? 0 : 1;
}
