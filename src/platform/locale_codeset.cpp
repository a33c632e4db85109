#include "platform/locale_codeset.h"

#include <clocale>
#include <langinfo.h>

namespace platform {

std::string LocaleCodeset() {
    // A locale object of its own: the process keeps the C locale its number formats need.
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return {};
    const char* codeset = ::nl_langinfo_l(CODESET, locale);
    std::string name = codeset != nullptr ? codeset : "";
    ::freelocale(locale);
    return name;
}

} // namespace platform
