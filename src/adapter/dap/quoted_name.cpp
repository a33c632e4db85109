#include "adapter/dap/quoted_name.h"

#include "platform/plain_text.h"

#include <string_view>

namespace DAP {

QString QuotedName(const QString& name) {
    // Cut before it is made plain, so that an escape is never cut in two.
    const QByteArray bytes = name.left(kMostShown).toUtf8();
    const std::string plain =
        platform::PlainText(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    return QStringLiteral("\"%1\"%2")
        .arg(QString::fromStdString(plain),
             name.size() > kMostShown ? QStringLiteral("...") : QString());
}

} // namespace DAP
