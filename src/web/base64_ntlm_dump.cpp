// The debug decoders: an NTLM message in Base64, decoded into its libntlm record and written to
// the log through libntlm's dump routines (which write to any stream, here one in memory).
#include "platform/log.h"
#include "web/base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include <ntlm.h>

namespace {

// Decodes a Base64 message of the given type into record. The dump routines print each field
// from the offset and length its header gives, so every field must lie within the message bytes
// that follow the record's fixed part; the ident must be "NTLMSSP" with its NUL, as it is
// printed as a C string.
template <typename Record>
bool DecodeRecord(const tBase64& coder, const char* text, std::uint32_t type, Record& record,
                  std::initializer_list<tSmbStrHeader Record::*> fields) {
    if (text == nullptr || !coder.IsValid(text)) return false;
    const int length = tBase64::DecodedLength(text);
    constexpr int kFixed = static_cast<int>(offsetof(Record, buffer));
    constexpr int kIdentAndType = 12;
    if (length < kIdentAndType || length > kFixed + NTLM_MSG_BUFSIZE) return false;
    unsigned char bytes[sizeof(Record) + 4] = {};
    if (coder.Decode(text, bytes, static_cast<int>(sizeof bytes)) != length) return false;
    record = Record{};
    std::memcpy(&record, bytes, static_cast<std::size_t>(length));
    if (std::memcmp(record.ident, "NTLMSSP", 8) != 0 || record.msgType != type) return false;
    for (tSmbStrHeader Record::*field : fields) {
        const tSmbStrHeader& header = record.*field;
        if (header.len == 0) continue;
        if (header.offset < std::uint32_t(kFixed) || header.offset > std::uint32_t(length) ||
            header.len > std::uint32_t(length) - header.offset || header.len >= NTLM_MSG_BUFSIZE)
            return false;
    }
    record.bufIndex = length > kFixed ? static_cast<uint32>(length - kFixed) : 0;
    return true;
}

// Runs a libntlm dump routine into memory and writes what it printed to the log as one record.
template <typename Record>
bool DumpToLog(void (*dump)(FILE*, Record*), Record& record) {
    char* data = nullptr;
    std::size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    if (stream == nullptr) return false;
    dump(stream, &record);
    const bool written = std::fclose(stream) == 0 && data != nullptr;
    if (written) {
        std::string_view view(data, size);
        while (!view.empty() && view.back() == '\n')
            view.remove_suffix(1);
        nexlog::Write(nexlog::Verbosity_INFO, "web/base64", 0, view);
    }
    std::free(data);
    return written;
}

} // namespace

bool tBase64::DumpNtlmRequest(const char* text) const {
    tSmbNtlmAuthRequest record;
    if (!DecodeRecord(*this, text, 1, record,
                      {&tSmbNtlmAuthRequest::user, &tSmbNtlmAuthRequest::domain}))
        return false;
    return DumpToLog(dumpSmbNtlmAuthRequest, record);
}

bool tBase64::DumpNtlmChallenge(const char* text) const {
    tSmbNtlmAuthChallenge record;
    if (!DecodeRecord(*this, text, 2, record,
                      {&tSmbNtlmAuthChallenge::uDomain, &tSmbNtlmAuthChallenge::emptyString}))
        return false;
    return DumpToLog(dumpSmbNtlmAuthChallenge, record);
}

bool tBase64::DumpNtlmResponse(const char* text) const {
    tSmbNtlmAuthResponse record;
    if (!DecodeRecord(*this, text, 3, record,
                      {&tSmbNtlmAuthResponse::lmResponse, &tSmbNtlmAuthResponse::ntResponse,
                       &tSmbNtlmAuthResponse::uDomain, &tSmbNtlmAuthResponse::uUser,
                       &tSmbNtlmAuthResponse::uWks, &tSmbNtlmAuthResponse::sessionKey}))
        return false;
    return DumpToLog(dumpSmbNtlmAuthResponse, record);
}
