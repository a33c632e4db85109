// The memory stream's field primitives against a plain byte-vector encoder over the same fields:
// scalar writes, scalar reads and string reads, the calls every message body makes. The stream is
// a received record (TMsgPack) reached through a TMemoryStream pointer, as the connection reader
// reaches it; strings are read through the connection reader's ReadString, as a body reads them.
// The reference appends to a byte buffer that grows as the stream's block does (the need rounded
// down to 512 bytes, plus 512, plus half) and reads from its bytes with the same bounds checks,
// into reused std::string destinations. Both sides' bytes, and what each read, are compared.
#include "bench_timing.h"
#include "lib_base/memstream.h"
#include "lib_base/stringz.h"
#include "lib_comm/msgpack.h"
#include "remote/tconnectionsocketreader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRecords = 1000; // records per batch
int gBatches = 200;            // batches per timed run (1 with --quick)
constexpr int kScalarsPerRecord = 11;
constexpr int kStringsPerRecord = 3;
int gRuns = 9; // 1 with --quick

const char* const kNames[] = {"nCount", "cCustomerName", "aItems", "lDone", "dIssued"};
const char* const kValues[] = {"12", "ACME INDUSTRIAL SUPPLIES LTDA", "{ 1, 2, 3 }", ".T.",
                               "13/12/2026"};

// --- the reference: a byte vector and a cursor over it

class VectorWriter {
public:
    template <class T>
    void Put(T value) {
        if (size_ + sizeof(T) > bytes_.size()) Grow(size_ + sizeof(T));
        std::memcpy(bytes_.data() + size_, &value, sizeof(T));
        size_ += sizeof(T);
    }
    void PutString(const char* text) {
        const std::size_t n = std::strlen(text) + 1;
        if (size_ + n > bytes_.size()) Grow(size_ + n);
        std::memcpy(bytes_.data() + size_, text, n);
        size_ += n;
    }
    void Clear() { size_ = 0; }
    const uint8_t* Data() const { return bytes_.data(); }
    std::size_t Size() const { return size_; }

private:
    // The stream's rule; the vector's own bytes serve as capacity, so only a growth writes them.
    void Grow(std::size_t needed) {
        const std::size_t c = (needed / 512 + 1) * 512;
        bytes_.resize(c + c / 2);
    }

    std::vector<uint8_t> bytes_;
    std::size_t size_ = 0;
};

class VectorReader {
public:
    explicit VectorReader(const VectorWriter& bytes) : data_(bytes.Data()), size_(bytes.Size()) {}
    template <class T>
    T Get() {
        T value{};
        if (size_ - at_ < sizeof(T)) return value;
        std::memcpy(&value, data_ + at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    void GetString(std::string* text) {
        const void* zero = std::memchr(data_ + at_, 0, size_ - at_);
        if (zero == nullptr) {
            text->clear();
            return;
        }
        const std::size_t n = static_cast<const uint8_t*>(zero) - (data_ + at_);
        text->assign(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n + 1;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// --- the fields of one record, written and read the same way by both sides

void WriteScalars(TMemoryStream* s, int i) {
    s->WriteYBInt(i, -1);
    s->WriteYBInt(-i, -1);
    s->WriteYBUint(static_cast<uint32_t>(i) * 7u, -1);
    s->WriteYBUint16(static_cast<uint16_t>(i), -1);
    s->WriteYBMsg(0x8152, -1);
    s->WriteYBChar('N', -1);
    s->WriteYBByte(static_cast<uint8_t>(i), -1);
    s->WriteYBBoolean((i & 1) != 0, -1);
    s->WriteYBDouble(i * 0.5, -1);
    s->WriteYBDatetime(46000.25, -1);
    s->WriteYBInt64(static_cast<int64_t>(i) << 33, -1);
}

void WriteScalars(VectorWriter* w, int i) {
    w->Put<int32_t>(i);
    w->Put<int32_t>(-i);
    w->Put<uint32_t>(static_cast<uint32_t>(i) * 7u);
    w->Put<uint16_t>(static_cast<uint16_t>(i));
    w->Put<uint16_t>(0x8152);
    w->Put<char>('N');
    w->Put<uint8_t>(static_cast<uint8_t>(i));
    w->Put<uint8_t>((i & 1) != 0 ? 1 : 0);
    w->Put<double>(i * 0.5);
    w->Put<double>(46000.25);
    w->Put<int64_t>(static_cast<int64_t>(i) << 33);
}

uint64_t ReadScalars(TMemoryStream* s) {
    uint64_t sum = static_cast<uint32_t>(s->ReadYBInt(-1, true));
    sum += static_cast<uint32_t>(s->ReadYBInt(-1, true));
    sum += s->ReadYBUint(-1, true);
    sum += s->ReadYBUint16(-1, true);
    sum += s->ReadYBMsg(-1, true);
    sum += static_cast<uint8_t>(s->ReadYBChar(-1, true));
    sum += s->ReadYBByte(-1, true);
    sum += s->ReadYBBoolean(-1, true) ? 1 : 0;
    sum += static_cast<uint64_t>(s->ReadYBDouble(-1, true));
    sum += static_cast<uint64_t>(s->ReadYBDatetime(-1, true));
    sum += static_cast<uint64_t>(s->ReadYBInt64(-1, true));
    return sum;
}

uint64_t ReadScalars(VectorReader* r) {
    uint64_t sum = static_cast<uint32_t>(r->Get<int32_t>());
    sum += static_cast<uint32_t>(r->Get<int32_t>());
    sum += r->Get<uint32_t>();
    sum += r->Get<uint16_t>();
    sum += r->Get<uint16_t>();
    sum += static_cast<uint8_t>(r->Get<char>());
    sum += r->Get<uint8_t>();
    sum += r->Get<uint8_t>() != 0 ? 1 : 0;
    sum += static_cast<uint64_t>(r->Get<double>());
    sum += static_cast<uint64_t>(r->Get<double>());
    sum += static_cast<uint64_t>(r->Get<int64_t>());
    return sum;
}

void WriteStrings(TMemoryStream* s, int i) {
    s->WriteYBString(kNames[i % 5], -1);
    s->WriteYBString(i % 2 ? "C" : "N", -1);
    s->WriteYBString(kValues[i % 5], -1);
}

void WriteStrings(VectorWriter* w, int i) {
    w->PutString(kNames[i % 5]);
    w->PutString(i % 2 ? "C" : "N");
    w->PutString(kValues[i % 5]);
}

// The stream behind a pointer whose dynamic type the optimiser cannot know.
[[gnu::noinline]] TMemoryStream* NewRecord() {
    return new TMsgPack;
}

double NanosecondsPerField(double seconds, int fieldsPerRecord) {
    return seconds * 1e9 / (static_cast<double>(gBatches) * kRecords * fieldsPerRecord);
}

} // namespace

int main(int argc, char** argv) {
    // --quick (the test suite's): one short run, only to show that both sides agree.
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) {
        gBatches = 1;
        gRuns = 1;
    }
    std::unique_ptr<TMemoryStream> stream(NewRecord());
    VectorWriter writer;
    // What each side read, summed: the two must agree.
    uint64_t checksum = 0;
    uint64_t referenceChecksum = 0;

    // Scalar writes: a batch of records into a stream that is cleared and reused.
    const bench::Medians writes = bench::AlternatingMedians(
        gRuns,
        [&] {
            for (int b = 0; b < gBatches; ++b) {
                stream->Clear();
                for (int i = 0; i < kRecords; ++i)
                    WriteScalars(stream.get(), i);
                bench::Sink(stream->GetBuffer());
            }
        },
        [&] {
            for (int b = 0; b < gBatches; ++b) {
                writer.Clear();
                for (int i = 0; i < kRecords; ++i)
                    WriteScalars(&writer, i);
                bench::Sink(writer.Data());
            }
        });
    if (stream->GetSize() != writer.Size() ||
        std::memcmp(stream->GetBuffer(), writer.Data(), writer.Size()) != 0) {
        std::fprintf(stderr, "the two encoders wrote different bytes\n");
        return 1;
    }

    // Scalar reads of the batch just written.
    const bench::Medians reads = bench::AlternatingMedians(
        gRuns,
        [&] {
            for (int b = 0; b < gBatches; ++b) {
                stream->Rewind();
                for (int i = 0; i < kRecords; ++i)
                    checksum += ReadScalars(stream.get());
            }
        },
        [&] {
            for (int b = 0; b < gBatches; ++b) {
                VectorReader reader(writer);
                for (int i = 0; i < kRecords; ++i)
                    referenceChecksum += ReadScalars(&reader);
            }
        });

    // String reads into destinations that live across records, as a body reader's members do
    // when one message object reads many records.
    stream->Clear();
    writer.Clear();
    for (int i = 0; i < kRecords; ++i) {
        WriteStrings(stream.get(), i);
        WriteStrings(&writer, i);
    }
    TConnectionSocketReader connectionReader(stream.get(), stream.get());
    TConnectionReader* bodyReader = &connectionReader;
    tString names[kStringsPerRecord];
    std::string references[kStringsPerRecord];
    const bench::Medians strings = bench::AlternatingMedians(
        gRuns,
        [&] {
            for (int b = 0; b < gBatches; ++b) {
                stream->Rewind();
                for (int i = 0; i < kRecords; ++i) {
                    for (tString& name : names) {
                        bodyReader->ReadString(&name, -1, true);
                        checksum += static_cast<uint64_t>(name.Length()) +
                                    static_cast<uint8_t>(name.c_str()[0]);
                    }
                }
            }
        },
        [&] {
            for (int b = 0; b < gBatches; ++b) {
                VectorReader reader(writer);
                for (int i = 0; i < kRecords; ++i) {
                    for (std::string& text : references) {
                        reader.GetString(&text);
                        referenceChecksum += text.size() + static_cast<uint8_t>(text.c_str()[0]);
                    }
                }
            }
        });

    std::printf("memory stream fields (%d records x %d batches, median of %d runs)\n", kRecords,
                gBatches, gRuns);
    bench::PrintCosts("scalar writes", "ns/field",
                      NanosecondsPerField(writes.measured, kScalarsPerRecord),
                      NanosecondsPerField(writes.reference, kScalarsPerRecord));
    bench::PrintCosts("scalar reads", "ns/field",
                      NanosecondsPerField(reads.measured, kScalarsPerRecord),
                      NanosecondsPerField(reads.reference, kScalarsPerRecord));
    bench::PrintCosts("string reads", "ns/field",
                      NanosecondsPerField(strings.measured, kStringsPerRecord),
                      NanosecondsPerField(strings.reference, kStringsPerRecord));
    // Both sides ran as often (the warm-up and gRuns each), so their sums must be equal.
    const bool same = checksum == referenceChecksum;
    std::printf("same result (bytes written, values and texts read): %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
