#include "adapter/dap/records.h"

#include "adapter/dap/json_writer.h"

namespace DAP {

void Checksum::toJson(QJsonObject& json) const {
    json.insert("algorithm"_key, checksumAlgorithmName(algorithm));
    json.insert("checksum"_key, checksum);
}

void Source::toJson(QJsonObject& json) const {
    json = ObjectOf(*this);
}

// The members in the order of their names, as the object form keeps them.
void Source::write(JsonOut& out) const {
    out.BeginObject();
    if (!adapterData.isEmpty()) out.Member("adapterData"_key, adapterData);
    // The protocol names four algorithms; a checksum we cannot name is left out rather than sent
    // in a form the IDE must reject.
    bool anySum = false;
    for (const Checksum& sum : checksums) {
        const QString algorithm = checksumAlgorithmName(sum.algorithm);
        if (algorithm.isEmpty()) continue;
        if (!anySum) {
            out.Key("checksums"_key);
            out.BeginArray();
            anySum = true;
        }
        out.BeginObject();
        out.Member("algorithm"_key, algorithm);
        out.Member("checksum"_key, sum.checksum);
        out.EndObject();
    }
    if (anySum) out.EndArray();
    if (!name.isEmpty()) out.Member("name"_key, name);
    if (!origin.isEmpty()) out.Member("origin"_key, origin);
    if (!path.isEmpty()) out.Member("path"_key, path);
    if (!sources.isEmpty()) {
        out.Key("sources"_key);
        out.BeginArray();
        for (const Source& source : sources)
            source.write(out);
        out.EndArray();
    }
    out.EndObject();
}

void Thread::toJson(QJsonObject& json) const {
    json.insert("id"_key, id);
    json.insert("name"_key, name);
}

} // namespace DAP
