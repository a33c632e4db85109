// The memory stream's variants, binary buffers, pack records, hexadecimal form and monitor
// records, and the buffer scrambler.
#include "lib_base/errors.h"
#include "lib_base/memstream.h"
#include "lib_base/memstream_impl.h"
#include "lib_base/monitorinfo.h"
#include "lib_base/tbinarybuffer.h"
#include "lib_base/tr.h"
#include "lib_base/variant.h"

#include <cstdio>
#include <cstring>
#include <memory>

using namespace memstream_detail;

// --- variants

namespace {

// The forms a variant takes on the wire. A single variant field keeps any other letter (it holds
// no value); a list item must be one of these, or one byte would make a heap object.
bool IsVariantForm(uint8_t letter) {
    return std::memchr("ACDILNU", letter, 7) != nullptr;
}

} // namespace

void TMemoryStream::WriteYBVariant(const tVariant* variant, int32_t /*position*/) {
    char letter = variant->GetType();
    const tString* text = variant->GetString();
    if (letter == 'C' && text != nullptr &&
        std::memchr(text->c_str(), 0, static_cast<size_t>(text->Length())) != nullptr)
        letter = 'I';
    WriteYBChar(letter, -1);
    switch (letter) {
    case 'A':
        WriteYBArray(variant->GetList(), -1);
        break;
    case 'C':
        if (text != nullptr)
            WriteYBString(*text, -1);
        else
            WriteYBString(static_cast<const char*>(nullptr), -1);
        break;
    case 'D':
        WriteYBDatetime(variant->GetNumber(), -1);
        break;
    case 'I':
        WriteYBBin(text->c_str(), text->Length(), -1);
        break;
    case 'L':
        WriteYBBoolean(variant->GetLogical(), -1);
        break;
    case 'N':
        WriteYBDouble(variant->GetNumber(), -1);
        break;
    default:
        break;
    }
}

void TMemoryStream::ReadYBVariant(tVariant* variant, int32_t at, bool fatal) {
    ReadVariantAt(variant, at, fatal, 0);
}

// Returns false when a part of the variant failed to read.
bool TMemoryStream::ReadVariantAt(tVariant* variant, int32_t at, bool fatal, int depth) {
    if (at == -1 && Remaining() == 0) {
        Fail(fatal, kLineVariant, "Invalid ReadYBVariant");
        return false;
    }
    const uint32_t failures = softFailures;
    const char letter = ReadYBChar(at, true);
    variant->SetType(letter);
    switch (letter) {
    case 'A':
        ReadArrayAt(variant->GetList(), fatal, depth + 1);
        break;
    case 'C':
        *variant->GetString() = ReadYBString(-1, fatal);
        break;
    case 'D':
    case 'N':
        variant->SetNumber(letter == 'D' ? ReadYBDatetime(-1, fatal) : ReadYBDouble(-1, fatal));
        break;
    case 'I': {
        // A text that holds 0 bytes: a binary whose bytes become the text.
        tString* text = variant->GetString();
        ReadBinInto(-1, fatal, [text](int32_t n) -> void* {
            text->Resize(n);
            if (n == 0) return text;
            std::memset(&(*text)[0], 0, static_cast<size_t>(n));
            return &(*text)[0];
        });
        break;
    }
    case 'L':
        variant->SetLogical(ReadYBBoolean(-1, fatal));
        break;
    default:
        break;
    }
    return failures == softFailures;
}

int32_t TMemoryStream::WriteYBArray(const tVariantList* list, int32_t /*position*/) {
    const int32_t count = list->Count();
    WriteYBInt(count, -1);
    for (int32_t i = 0; i < count; ++i)
        WriteYBVariant(list->Get(i), -1);
    return count;
}

int32_t TMemoryStream::ReadYBArray(tVariantList* list, int32_t /*position*/, bool fatal) {
    return ReadArrayAt(list, fatal, 1);
}

int32_t TMemoryStream::ReadArrayAt(tVariantList* list, bool fatal, int depth) {
    if (depth > kMaxVariantDepth) {
        Fail(fatal, kLineDepth, "Invalid nesting on TMemoryStream::ReadYBArray");
        return 0;
    }
    int32_t count = 0;
    if (!PeekInt(-1, fatal, &count)) return 0;
    // Every item takes at least the byte of the smallest real one, an undefined value.
    if (count > 0 && static_cast<uint32_t>(count) > Remaining() - 4) {
        Fail(fatal, kLineCount, "Invalid count on TMemoryStream::ReadYBArray");
        return 0;
    }
    Skip(4);
    for (int32_t i = 0; i < count; ++i) {
        if (Remaining() > 0 && !IsVariantForm(GetBuffer()[position])) {
            Fail(fatal, kLineItemType, "Invalid type on TMemoryStream::ReadYBArray");
            break;
        }
        if (!ChargeListItem(kVariantItemCost, fatal,
                            "Invalid count on TMemoryStream::ReadYBArray")) {
            break;
        }
        std::unique_ptr<tVariant> item(new tVariant);
        // A list read stops at the first item that fails, and does not keep it.
        if (!ReadVariantAt(item.get(), -1, fatal, depth)) break;
        list->Add(item.get());
        item.release();
    }
    return count;
}

bool TMemoryStream::ChargeListItem(uint64_t cost, bool fatal, const char* text) {
    if (decodeBudget == nullptr) return true;
    if (decodeBudget->left < cost) {
        Fail(fatal, kLineCount, text);
        return false;
    }
    decodeBudget->left -= cost;
    return true;
}

// --- binary buffers

uint32_t TMemoryStream::WriteYBBinaryBuffer(const tBinaryBuffer* buffer, int32_t at) {
    return WriteYBBin(buffer->GetData(), buffer->GetLength(), at);
}

void TMemoryStream::ReadYBBinaryBuffer(tBinaryBuffer* buffer, int32_t at, bool fatal) {
    // The length word must be there whatever the flag says; only the bytes obey it.
    PeekYBBinLength(at, true);
    // The block holds the n bytes and a 0 byte after them.
    std::unique_ptr<tBinaryRef> block;
    ReadBinInto(at, fatal, [&](int32_t n) -> void* {
        block.reset(new tBinaryRef(nullptr, n + 1));
        return block->GetData();
    });
    if (block) {
        buffer->Attach(block.get());
        block.release();
    }
}

// --- pack records

void TMemoryStream::AppendPack(TMemoryStream* pack) {
    if (pack == nullptr) {
        WriteYBUint(0, -1);
        return;
    }
    WriteYBUint(pack->GetRawSize(), -1);
    Write(pack->GetRawBuffer(), pack->GetRawSize(), -1);
}

void TMemoryStream::ExtractPack(TMemoryStream* pack, bool fatal) {
    if (pack == nullptr || pack == this) AssertThrow(kSource, kLineNoPack, nullptr, false);
    const uint32_t failures = softFailures;
    const uint32_t before = position;
    const uint32_t n = ReadYBUint(-1, fatal);
    if (failures != softFailures) return;
    if (n > Remaining()) {
        Seek(before);
        Fail(fatal, kLinePackLength, "Invalid length on TMemoryStream::ExtractPack");
        return;
    }
    pack->Write(GetBuffer() + position, n, 0);
    // A record shorter than the pack's header area leaves no stale header bytes behind.
    if (n < pack->GetHeaderSize())
        std::memset(pack->GetRawBuffer() + n, 0, pack->GetHeaderSize() - n);
    pack->SetRawSize(n);
    Skip(static_cast<int32_t>(n));
}

bool TMemoryStream::NextPack(TMemoryStream* pack) {
    if (Remaining() == 0) return false;
    pack->Clear();
    ExtractPack(pack, true);
    pack->Rewind();
    return true;
}

// --- hexadecimal form

tString TMemoryStream::HexDump() const {
    static const char kDigits[] = "0123456789ABCDEF";
    tString text;
    const uint32_t n = GetRawSize();
    if (n == 0) return text;
    // Beyond the largest string the resize itself fails, with the string's own report.
    const int64_t digits = 2 * static_cast<int64_t>(n);
    text.Resize(static_cast<int>(digits < MAX_STRING_SIZE ? digits : MAX_STRING_SIZE));
    const uint8_t* raw = GetRawBuffer();
    for (uint32_t i = 0; i < n; ++i) {
        text[static_cast<int>(2 * i)] = kDigits[raw[i] >> 4];
        text[static_cast<int>(2 * i + 1)] = kDigits[raw[i] & 0x0F];
    }
    return text;
}

void TMemoryStream::FromHex(tString& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    Clear();
    text.Trim();
    text.Upper();
    tString bytes;
    for (int i = 0; i < text.Length(); i += 2) {
        const char* high = std::strchr(kDigits, text[i]);
        if (high == nullptr || text[i] == 0) AssertThrow(kSource, kLineHexHigh, nullptr, false);
        // An odd text fails here, on the index check of the missing partner.
        const char* low = std::strchr(kDigits, text[i + 1]);
        if (low == nullptr || text[i + 1] == 0) AssertThrow(kSource, kLineHexLow, nullptr, false);
        bytes.AppendChar(static_cast<char>((high - kDigits) << 4 | (low - kDigits)));
    }
    Write(bytes.c_str(), static_cast<uint32_t>(bytes.Length()), -1);
}

// --- monitor records

void TMemoryStream::WriteMonitorUserInfo(const tMonitorUserInfo* info, int32_t /*position*/) {
    WriteYBString(info->text1, -1);
    WriteYBString(info->text2, -1);
    WriteYBHandleT(info->handle, -1);
    WriteYBString(info->text3, -1);
    WriteYBString(info->text4, -1);
    WriteYBString(info->text5, -1);
    WriteYBString(info->text6, -1);
    WriteYBString(info->text7, -1);
    WriteYBInt(info->number1, -1);
    WriteYBInt(info->number2, -1);
    WriteYBString(info->text8, -1);
    WriteYBInt(info->number3, -1);
    WriteYBString(info->text9, -1);
    WriteYBInt(info->number4, -1);
    WriteYBString(info->text11, -1);
    WriteYBString(info->text10, -1);
}

void TMemoryStream::ReadMonitorUserInfo(tMonitorUserInfo* info, int32_t /*position*/, bool fatal) {
    info->text1 = ReadYBString(-1, fatal);
    info->text2 = ReadYBString(-1, fatal);
    info->handle = ReadYBHandleT(-1, fatal);
    info->text3 = ReadYBString(-1, fatal);
    info->text4 = ReadYBString(-1, fatal);
    info->text5 = ReadYBString(-1, fatal);
    info->text6 = ReadYBString(-1, fatal);
    info->text7 = ReadYBString(-1, fatal);
    info->number1 = ReadYBInt(-1, fatal);
    info->number2 = ReadYBInt(-1, fatal);
    info->text8 = ReadYBString(-1, fatal);
    info->number3 = ReadYBInt(-1, fatal);
    info->text9 = ReadYBString(-1, fatal);
    info->number4 = ReadYBInt(-1, fatal);
    info->text11 = ReadYBString(-1, fatal);
    info->text10 = ReadYBString(-1, fatal);
}

void TMemoryStream::WriteMonitorUserInfoList(tMonitorUserInfoList* list, int32_t /*position*/) {
    WriteYBInt(list->Count(), -1);
    for (int i = 0; i < list->Count(); ++i)
        WriteMonitorUserInfo(list->Get(i), -1);
}

void TMemoryStream::ReadMonitorUserInfoList(tMonitorUserInfoList* list, int32_t at, bool fatal) {
    if (at == -1 && Remaining() < 4) {
        Fail(fatal, kLineMonitorList, "Invalid tMonitorUserInfoList");
        return;
    }
    int32_t count = 0;
    if (!PeekInt(at, fatal, &count)) return;
    // A record takes at least 31 bytes: eleven terminators and five 32-bit values.
    if (count > 0 && static_cast<uint32_t>(count) > Remaining() / 31) {
        Fail(fatal, kLineCount, "Invalid count on TMemoryStream::ReadMonitorUserInfoList");
        return;
    }
    if (at == -1) Skip(4);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t failures = softFailures;
        std::unique_ptr<tMonitorUserInfo> info(new tMonitorUserInfo);
        ReadMonitorUserInfo(info.get(), -1, fatal);
        if (failures != softFailures) break;
        list->Add(info.get());
        info.release();
    }
}

// --- the buffer scrambler

void XorBuffer(const uint8_t* key, uint32_t keyLength, uint8_t* buffer, uint32_t length) {
    uint32_t i = 0;
    while (i < length) {
        for (uint32_t j = 0; j < keyLength && i < length; ++j, ++i)
            buffer[i] ^= key[j];
        ++i; // one byte stays as it is after each full pass of the key
    }
}

uint32_t XorBuffer(const uint8_t* key, uint32_t keyLength, uint8_t /*flag*/, uint8_t* buffer,
                   uint32_t length) {
    XorBuffer(key, keyLength, buffer, length);
    return length;
}
