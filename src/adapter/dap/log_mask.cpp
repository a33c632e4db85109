#include "adapter/dap/log_mask.h"

namespace DAP {

namespace {

bool IsJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

QByteArray MaskSecrets(const QByteArray& text) {
    static const QByteArray kKey = QByteArrayLiteral("\"token\"");
    QByteArray out;
    int copied = 0;
    for (int at = text.indexOf(kKey); at >= 0; at = text.indexOf(kKey, at)) {
        int p = at + kKey.size();
        while (p < text.size() && IsJsonSpace(text[p]))
            ++p;
        if (p >= text.size() || text[p] != ':') {
            at = p;
            continue;
        }
        ++p;
        while (p < text.size() && IsJsonSpace(text[p]))
            ++p;
        if (p >= text.size() || text[p] != '"') {
            at = p;
            continue;
        }
        const int valueStart = ++p;
        while (p < text.size() && text[p] != '"')
            p += text[p] == '\\' ? 2 : 1;
        const int valueEnd = p < text.size() ? p : text.size();
        out.append(text.constData() + copied, valueStart - copied);
        out.append(kMaskedSecret);
        copied = valueEnd;
        at = valueEnd;
    }
    if (copied == 0) return text;
    out.append(text.constData() + copied, text.size() - copied);
    return out;
}

} // namespace DAP
