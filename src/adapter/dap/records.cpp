#include "adapter/dap/records.h"

namespace DAP {

void Checksum::toJson(QJsonObject& json) const {
    json.insert("algorithm"_key, checksumAlgorithmName(algorithm));
    json.insert("checksum"_key, checksum);
}

void Source::toJson(QJsonObject& json) const {
    if (!name.isEmpty()) json.insert("name"_key, name);
    if (!path.isEmpty()) json.insert("path"_key, path);
    if (!origin.isEmpty()) json.insert("origin"_key, origin);
    if (!sources.isEmpty()) json.insert("sources"_key, ToJsonArray(sources));
    if (!adapterData.isEmpty()) json.insert("adapterData"_key, adapterData);
    // The protocol names four algorithms; a checksum we cannot name is left out rather than sent
    // in a form the IDE must reject.
    QJsonArray sums;
    for (const Checksum& sum : checksums) {
        if (checksumAlgorithmName(sum.algorithm).isEmpty()) continue;
        QJsonObject item;
        sum.toJson(item);
        sums.append(item);
    }
    if (!sums.isEmpty()) json.insert("checksums"_key, sums);
}

void Thread::toJson(QJsonObject& json) const {
    json.insert("id"_key, id);
    json.insert("name"_key, name);
}

} // namespace DAP
