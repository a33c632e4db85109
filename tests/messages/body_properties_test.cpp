// Properties every body must have, checked over the whole catalogue against a width table kept
// here, apart from the stream code.
#include "messages/descriptors.h"
#include "messages/factories.h"
#include "wire.h"

#include <memory>

#include <gtest/gtest.h>

using messages::FieldDescriptor;
using messages::FieldDirection;
using messages::FieldKind;
using messages::MessageDescriptor;
using messages::MessageRole;

namespace {

// The bytes of a field that holds zero or nothing: scalars at their width, an empty text as its
// NUL, an empty list or binary as a zero count, an unset typed value or variant as the letter U.
// A Stream adds nothing of its own.
Bytes ZeroField(FieldKind kind) {
    switch (kind) {
    case FieldKind::Boolean:
    case FieldKind::Char:
    case FieldKind::String:
        return Bytes(1, 0);
    case FieldKind::HandleC:
    case FieldKind::Coords:
    case FieldKind::KeyCode:
    case FieldKind::Word:
        return Bytes(2, 0);
    case FieldKind::Int32:
    case FieldKind::Uint32:
    case FieldKind::Color:
    case FieldKind::HandleF:
    case FieldKind::HandleT:
    case FieldKind::HandleW:
    case FieldKind::StringList:
    case FieldKind::BinData:
    case FieldKind::BinaryList:
    case FieldKind::VariantList:
        return Bytes(4, 0);
    case FieldKind::Int64:
    case FieldKind::Datetime:
    case FieldKind::Double:
    case FieldKind::FileTime:
        return Bytes(8, 0);
    case FieldKind::TValue:
    case FieldKind::Variant:
        return Bytes{'U'};
    case FieldKind::Stream:
        return Bytes{};
    }
    ADD_FAILURE() << "kind " << static_cast<int>(kind);
    return {};
}

Bytes ZeroBody(const MessageDescriptor& d, FieldDirection direction) {
    Bytes out;
    for (size_t i = 0; i < d.fieldCount; ++i)
        if (d.fields[i].direction == direction) out = out + ZeroField(d.fields[i].kind);
    return out;
}

bool Has(const MessageDescriptor& d, FieldDirection direction) {
    for (size_t i = 0; i < d.fieldCount; ++i)
        if (d.fields[i].direction == direction) return true;
    return false;
}

const FieldDescriptor* FirstIn(const MessageDescriptor& d) {
    for (size_t i = 0; i < d.fieldCount; ++i)
        if (d.fields[i].direction == FieldDirection::In) return &d.fields[i];
    return nullptr;
}

std::unique_ptr<TMessage> Make(const MessageDescriptor& d) {
    if (d.role == MessageRole::Request) return SendMessageFactory(d.code, 1);
    return ReceiveMessageFactory(d.code, 1);
}

template <class F>
void ForEachClass(F f) {
    const MessageDescriptor* all = messages::MessageDescriptors();
    for (size_t i = 0; i < messages::MessageDescriptorCount(); ++i) {
        SCOPED_TRACE(all[i].name);
        std::unique_ptr<TMessage> m = Make(all[i]);
        ASSERT_NE(nullptr, m);
        f(all[i], *m);
    }
}

} // namespace

// A new object writes zeros: no member starts with what the heap held (see garbage_new.cpp).
TEST(BodyProperties, FreshMembersWriteZeros) {
    ForEachClass([](const MessageDescriptor& d, TMessage& m) {
        Wire w;
        EXPECT_EQ(ZeroBody(d, FieldDirection::Out), w.Write(m));
    });
}

TEST(BodyProperties, ReadsConsumeExactlyTheirFields) {
    ForEachClass([](const MessageDescriptor& d, TMessage& m) {
        Wire w;
        const Bytes body = ZeroBody(d, FieldDirection::In);
        w.Feed(body + Bytes{0xEE, 0xEE}, 1, d.code); // what follows the body stays unread
        EXPECT_EQ("", w.ReadFailure(m));
        EXPECT_EQ(body.size(), w.InputPosition());
        // and the fields read back as zero
        EXPECT_EQ(ZeroBody(d, FieldDirection::Out), w.Write(m));
    });
}

TEST(BodyProperties, EmptyBodies) {
    int failing = 0, soft = 0;
    ForEachClass([&](const MessageDescriptor& d, TMessage& m) {
        Wire w;
        w.Feed(Bytes{}, 1, d.code);
        const std::string failure = w.ReadFailure(m);
        const FieldDescriptor* first = FirstIn(d);
        if (!d.fatal) {
            ++soft;
            EXPECT_EQ("", failure);
        } else if (first && first->kind != FieldKind::Stream) {
            ++failing;
            EXPECT_NE("", failure);
        } else {
            EXPECT_EQ("", failure); // nothing to read, or only the rest of the record
        }
        EXPECT_EQ(0u, w.InputPosition());
    });
    EXPECT_EQ(14, soft);
    // 853 classes read fields; 14 of them are soft and 7 read nothing but a Stream.
    EXPECT_EQ(832, failing);
}

TEST(BodyProperties, ClassesWithoutFieldsMoveNoBytes) {
    int bodiless = 0;
    ForEachClass([&](const MessageDescriptor& d, TMessage& m) {
        if (Has(d, FieldDirection::In) || Has(d, FieldDirection::Out)) return;
        ++bodiless;
        Wire w;
        w.Feed(Bytes{0x01, 0x02, 0x03, 0x04}, 1, d.code);
        EXPECT_EQ("", w.ReadFailure(m));
        EXPECT_EQ(0u, w.InputPosition());
        EXPECT_EQ(Bytes{}, w.Write(m));
    });
    EXPECT_EQ(132, bodiless);
}
