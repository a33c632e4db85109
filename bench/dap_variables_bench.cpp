// How fast a large `variables` response is encoded and framed: 10,000 variables through the
// response's encoder into the QJsonObject and through the transport's framing; against the same
// payload built and framed with nlohmann json, the library a C++ DAP implementation would
// typically serialise with. Both start from their own ready records and end with the bytes of
// the frame.
#include "adapter/dap/bodies.h"
#include "adapter/dap/dap_msg.h"
#include "adapter/dap/responses.h"
#include "bench_util.h"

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

QList<DAP::Variable> ToDap(const std::vector<PlainVariable>& plain) {
    QList<DAP::Variable> out;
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

QByteArray Adapter(const QList<DAP::Variable>& variables) {
    DAP::Responses::VariablesResponse response;
    response.seq = 41;
    response.request_seq = 40;
    response.success = true;
    response.body.variables = variables;
    QJsonObject json;
    response.toJson(json);
    return tDAPMsg::FrameMessage(json);
}

// Written the fast way for nlohmann: members set in place, the list reserved, objects moved in.
std::string Reference(const std::vector<PlainVariable>& variables) {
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
    message["seq"] = 41;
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

} // namespace

int main(int argc, char** argv) {
    const bool quick = bench::Quick(argc, argv);
    const int count = quick ? 200 : 10000;
    const int runs = quick ? 1 : 21;
    const std::vector<PlainVariable> plain = Variables(count);
    const QList<DAP::Variable> dap = ToDap(plain);

    QByteArray adapter;
    std::string reference;
    const std::vector<double> t = bench::Medians(
        runs, {[&] { reference = Reference(plain); }, [&] { adapter = Adapter(dap); }});

    std::printf("dap_variables: a variables response of %d variables, %d bytes framed, "
                "medians of %d runs\n",
                count, int(adapter.size()), runs);
    bench::Line("reference: built and framed with nlohmann json", t[0]);
    bench::Line("adapter: toJson into QJsonObject, then framed", t[1]);
    bench::Ratio("ratio adapter / reference", t[1] / t[0], "<= 1");

    const QByteArray referenceBytes = QByteArray::fromStdString(reference);
    const QJsonDocument ours = QJsonDocument::fromJson(BodyOf(adapter));
    const QJsonDocument theirs = QJsonDocument::fromJson(BodyOf(referenceBytes));
    if (ours.isNull() || ours != theirs ||
        !adapter.startsWith("Content-Length: " + QByteArray::number(BodyOf(adapter).size()))) {
        std::printf("the two encoders disagree\n");
        return 1;
    }
    return 0;
}
