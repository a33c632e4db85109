// Random received records through every catalogue class: the first two bytes pick the class,
// the rest is the body its ReadBody reads; then WriteBody writes the members back. A short body
// may throw tAssertException, the reads' way to refuse; anything else is a finding.
#include "lib_base/errors.h"
#include "lib_base/memstream.h"
#include "messages/descriptors.h"
#include "messages/factories.h"
#include "remote/tconnectionsocketreader.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const messages::MessageDescriptor& d =
        messages::MessageDescriptors()[(data[0] | data[1] << 8) %
                                       messages::MessageDescriptorCount()];
    TMemoryStream input(4), output(4);
    input.WriteYBUint16(1, 0);
    input.WriteYBMsg(d.code, 2);
    input.Write(data + 2, static_cast<uint32_t>(size - 2), -1);
    input.Rewind();
    TConnectionSocketReader reader(&input, &output);

    std::unique_ptr<TMessage> message;
    try {
        if (d.role == messages::MessageRole::Command) {
            message = ReadReceiveMessage(1, d.code, &reader);
        } else {
            message = CreateSendMessage(1, d.code);
            message->ReadBody(&reader);
        }
    } catch (tAssertException* e) {
        delete e;
    }
    if (!message && d.role == messages::MessageRole::Command)
        message = CreateReceiveMessage(1, d.code);
    else if (!message)
        message = CreateSendMessage(1, d.code);
    try {
        message->WriteBody(&reader);
    } catch (tAssertException* e) {
        delete e;
    }
    return 0;
}
