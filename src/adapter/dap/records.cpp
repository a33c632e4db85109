#include "adapter/dap/records.h"

namespace DAP {

void Checksum::toJson(QJsonObject& json) const {
    json["algorithm"] = checksumAlgorithmName(algorithm);
    json["checksum"] = checksum;
}

void Source::toJson(QJsonObject& json) const {
    json["name"] = name;
    json["path"] = path;
    if (!origin.isEmpty()) json["origin"] = origin;
    if (!sources.isEmpty()) json["sources"] = ToJsonArray(sources);
    if (!adapterData.isEmpty()) json["adapterData"] = adapterData;
    // The protocol names four algorithms; a checksum we cannot name is left out rather than sent
    // in a form the IDE must reject.
    QJsonArray sums;
    for (const Checksum& sum : checksums) {
        if (checksumAlgorithmName(sum.algorithm).isEmpty()) continue;
        QJsonObject item;
        sum.toJson(item);
        sums.append(item);
    }
    if (!sums.isEmpty()) json["checksums"] = sums;
}

void Thread::toJson(QJsonObject& json) const {
    json["id"] = id;
    json["name"] = name;
}

} // namespace DAP
