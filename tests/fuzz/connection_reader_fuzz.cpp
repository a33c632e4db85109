// Random message bodies through the connection reader and the stream's composite reads.
//
// The first byte says how many operations run (1 to 8); the next bytes pick them, each with its
// fatal flag in the high bit; the rest is the body of a received record. Failed reads may throw
// tAssertException, which is the reads' way to refuse; anything else that escapes (a
// TRemoteException from writing back what was read, say) is a finding.
#include "lib_base/errors.h"
#include "lib_base/fileinfo.h"
#include "lib_base/memstream.h"
#include "lib_base/monitorinfo.h"
#include "lib_base/strlist.h"
#include "lib_base/symtab.h"
#include "lib_base/tbinarybuffer.h"
#include "lib_base/variant.h"
#include "remote/tconnectionsocketreader.h"
#include "remote/tvalue.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

void RunOne(uint8_t selector, TConnectionSocketReader& reader, TMemoryStream& in,
            TMemoryStream& out, tSymTab& symbols) {
    const bool fatal = (selector & 0x80) != 0;
    switch (selector % 18) {
    case 0: {
        tVariant v;
        reader.ReadVariant(&v, -1, fatal);
        reader.WriteVariant(&v, -1);
        break;
    }
    case 1: {
        tVariantList list;
        reader.ReadVariantList(&list, -1, fatal);
        reader.WriteVariantList(&list, -1);
        tVariantList copy(list);
        break;
    }
    case 2: {
        tBinaryData data;
        reader.ReadBinData(&data, -1, fatal);
        reader.WriteBinData(&data, -1);
        break;
    }
    case 3: {
        tBinaryList list;
        reader.ReadBinaryList(&list, -1, fatal);
        reader.WriteBinaryList(&list, -1);
        break;
    }
    case 4: {
        tStringList list;
        reader.ReadStringList(&list, fatal);
        reader.WriteStringList(&list);
        break;
    }
    case 5: {
        TValue value;
        reader.ReadTValue(&value, -1, fatal);
        reader.WriteTValue(value, -1);
        TValue copy(value);
        break;
    }
    case 6: {
        tString text;
        reader.ReadString(&text, -1, fatal);
        reader.WriteString(text, -1);
        break;
    }
    case 7: {
        TMemoryStream copy;
        reader.ReadStream(&copy, -1, fatal);
        reader.WriteStream(&copy, -1);
        break;
    }
    case 8: {
        uint8_t buffer[64];
        reader.PeekBinLength(-1, fatal);
        reader.ReadBin(buffer, sizeof buffer, -1, fatal);
        break;
    }
    case 9: {
        TMemoryStream pack(4);
        while (in.NextPack(&pack))
            pack.ReadYBMsg(2, false);
        break;
    }
    case 10: {
        TMemoryStream pack(4);
        in.ExtractPack(&pack, fatal);
        out.AppendPack(&pack);
        break;
    }
    case 11: {
        tFileList list;
        in.ReadYBFileList(&list, -1, fatal);
        out.WriteYBFileList(&list, -1);
        break;
    }
    case 12: {
        tBinaryBuffer buffer(nullptr, 0);
        in.ReadYBBinaryBuffer(&buffer, -1, fatal);
        out.WriteYBBinaryBuffer(&buffer, -1);
        break;
    }
    case 13:
        out.WriteYBShortString(in.ReadYBShortString(-1, fatal), -1);
        break;
    case 14: {
        tMonitorUserInfoList list;
        in.ReadMonitorUserInfoList(&list, -1, fatal);
        out.WriteMonitorUserInfoList(&list, -1);
        break;
    }
    case 15:
        in.ReadYBSymbol(&symbols, selector & 0x40, fatal);
        in.ReadYBSymbolPart(&symbols, selector & 0x20, fatal);
        break;
    case 16: {
        // An explicit position anywhere in the raw buffer, or beyond it.
        const int32_t at = static_cast<int32_t>(in.ReadYBUint(-1, fatal) % (in.GetRawSize() + 8));
        tBinaryData data;
        reader.ReadBinData(&data, at, fatal);
        in.ReadYBString(at, fatal);
        tVariant v;
        in.ReadYBVariant(&v, at, fatal);
        break;
    }
    default: {
        double d = 0;
        int64_t i = 0;
        reader.ReadDouble(&d, -1, fatal);
        reader.ReadInt64(&i, -1, fatal);
        reader.WriteDouble(d, -1);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t ops = static_cast<size_t>(data[0] % 8) + 1;
    if (size < 1 + ops) return 0;
    const uint8_t* selectors = data + 1;
    const uint8_t* body = data + 1 + ops;
    const size_t bodySize = size - 1 - ops;

    TMemoryStream in(4);
    TMemoryStream out(4);
    in.Write("\x01\x00\x49\x81", 4, 0);
    if (bodySize > 0) in.Write(body, static_cast<uint32_t>(bodySize), -1);
    in.Rewind();
    TConnectionSocketReader reader(&in, &out);
    // The table outlives the input, as a connection's does: a table of its own for every input
    // would allocate and clear a 512 KiB page each time. A full first page starts a new table.
    static std::unique_ptr<tSymTab> symbols;
    if (!symbols || symbols->GetPages().Count() > 1) symbols = std::make_unique<tSymTab>();
    for (size_t i = 0; i < ops; ++i) {
        try {
            RunOne(selectors[i], reader, in, out, *symbols);
        } catch (tAssertException* e) {
            delete e;
        }
    }
    return 0;
}
