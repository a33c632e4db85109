// Slot identifier strings, which come from the certificate settings, and the id comparison's
// hexadecimal decoding, which reads the ids a token holds: any text is parsed or refused, and
// nothing is written past the id buffer's capacity.
#include "lib_ssl/pkcs11_output.h"
#include "lib_ssl/pkcs11_slotid.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        Pkcs11SetOutput([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    // The first byte picks the capacity, so that the limits are crossed both ways.
    const std::size_t capacity = data[0] % 128;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    unsigned char id[128];
    std::size_t length = capacity;
    int slot = -1;
    char* label = nullptr;
    if (ParseSlotIdString(text.c_str(), &slot, id, &length, &label) == 1 && length > capacity)
        std::abort();
    std::free(label);

    length = capacity;
    if (HexToBin(text.data(), text.size(), id, &length) == 1 && length > capacity) std::abort();
    return 0;
}
