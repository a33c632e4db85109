// The encoders' keys: a QLatin1String goes into a QJsonObject without a QString being built for
// it first, as json.insert("name"_key, value).
#pragma once

#include <QLatin1String>
#include <cstddef>

namespace DAP {

inline QLatin1String operator""_key(const char* text, std::size_t size) {
    return QLatin1String(text, int(size));
}

} // namespace DAP
