// The rules of the engine callbacks, driven directly as the engine drives them: property types,
// nameless items, ask modes, failed items, passwords, interface queries, files that cannot be
// opened and volume names.
#include "archive/sevenzip_callbacks.h"
#include "archive_fixture.h"

#include <map>

namespace {

using namespace sevenzip;
using archivetest::ArchiveTest;

// A reader that answers properties from a table, for one item.
class FakeArchive final : public RefCounted<IInArchive> {
public:
    // Clears out and refuses every interface, so the fake is reached only through the IInArchive
    // pointer it is created as.
    HRESULT QueryInterface(Iid, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Open and Extract are left unimplemented, because the tests drive the extract callback
    // themselves rather than letting the reader call it.
    HRESULT Open(IInStream*, const std::uint64_t*, IArchiveOpenCallback*) override {
        return E_NOTIMPL;
    }
    HRESULT Close() override { return S_OK; }
    HRESULT GetNumberOfItems(std::uint32_t* count) override {
        *count = 1;
        return S_OK;
    }
    // The item index is ignored, so every index sees the same table. An id missing from props
    // yields a default PropVariant, which is how a test presents an item with no path, attribute
    // or time.
    HRESULT GetProperty(std::uint32_t, PROPID id, PropVariant* value) override {
        const auto it = props.find(id);
        *value = it == props.end() ? PropVariant() : it->second;
        return S_OK;
    }
    HRESULT Extract(const std::uint32_t*, std::uint32_t, std::int32_t,
                    IArchiveExtractCallback*) override {
        return E_NOTIMPL;
    }

    // Each test step assigns the whole map, so properties from one step never carry into the next.
    std::map<PROPID, PropVariant> props;
};

// Whether the object answers the query; the interface it hands out starts with its IUnknown.
template <class Object>
bool Answers(Object* object, Iid iid) {
    // On success the interface comes back with a reference added. The Release below balances it,
    // so probing leaves the object's count as it was.
    void* out = nullptr;
    if (object->QueryInterface(iid, &out) != S_OK) return false;
    static_cast<IUnknown*>(out)->Release();
    return true;
}

class CallbackTest : public ArchiveTest {};

TEST_F(CallbackTest, ExtractCallbackChecksPropertyTypesAndWritesItems) {
    FakeArchive* fake = new FakeArchive();
    ComPtr<IInArchive> archive(fake);
    CArchiveExtractCallback* extract = new CArchiveExtractCallback();
    ComPtr<IArchiveExtractCallback> callback(extract);
    const std::string folder = At("made/deeper");
    // The folder is widened byte by byte, which keeps only ASCII paths intact. Init runs before
    // any GetStream, and the next check shows it creates both missing levels.
    extract->Init(archive, std::wstring(folder.begin(), folder.end()));
    EXPECT_TRUE(Exists("made/deeper")) << "the output folder is made when missing";

    ISequentialOutStream* out = nullptr;
    // Each case gives one property a type the callback must not accept, such as a number for the
    // path. Because props holds only that entry, each type is rejected on its own with E_FAIL and
    // a null out.
    const struct {
        PROPID id;
        PropVariant wrong;
    } wrongTypes[] = {
        {kpidPath, PropVariant::UInt32(1)},
        {kpidAttrib, PropVariant::Bool(true)},
        {kpidIsDir, PropVariant::UInt32(1)},
        {kpidMTime, PropVariant::UInt64(1)},
    };
    for (const auto& c : wrongTypes) {
        fake->props = {{c.id, c.wrong}};
        EXPECT_EQ(extract->GetStream(0, &out, kExtract), E_FAIL) << c.id;
        EXPECT_EQ(out, nullptr);
    }

    fake->props = {};
    // In test mode nothing is written: the call answers S_OK with a null stream and creates no
    // file.
    EXPECT_EQ(extract->GetStream(0, &out, kTest), S_OK);
    EXPECT_EQ(out, nullptr) << "only extraction gets a stream";
    EXPECT_FALSE(Exists("made/deeper/[Content]"));

    // A nameless, read-only item with a time.
    fake->props = {{kpidAttrib, PropVariant::UInt32(0x21)},
                   {kpidMTime, PropVariant::Time(platform::FileTimeFromUnix(1234567890))}};
    // With no kpidPath, the item is written as "[Content]" in the output folder.
    ASSERT_EQ(extract->GetStream(0, &out, kExtract), S_OK);
    ASSERT_NE(out, nullptr);
    std::uint32_t written = 0;
    EXPECT_EQ(out->Write("data", 4, &written), S_OK);
    // The stream is released before PrepareOperation and SetOperationResult. The file's content,
    // time and missing write bits are checked only after SetOperationResult(kOK).
    out->Release();
    EXPECT_EQ(extract->PrepareOperation(kExtract), S_OK);
    EXPECT_EQ(extract->SetOperationResult(kOK), S_OK);
    EXPECT_EQ(Read("made/deeper/[Content]"), "data");
    struct stat st;
    ASSERT_EQ(::stat(At("made/deeper/[Content]").c_str(), &st), 0);
    // The Unix time handed to FileTimeFromUnix comes back unchanged as st_mtime.
    EXPECT_EQ(st.st_mtime, 1234567890);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(extract->NumErrors(), 0u);

    // A path that climbs out with a backslash separator is refused with E_ABORT, and nothing is
    // written in the parent folder.
    fake->props = {{kpidPath, PropVariant::Text(L"..\\up.txt")}};
    EXPECT_EQ(extract->GetStream(0, &out, kExtract), E_ABORT);
    EXPECT_FALSE(Exists("made/up.txt"));

    // Failed results still answer S_OK to the engine. NumErrors goes from 0 after the kOK item to
    // 2, one per failure.
    EXPECT_EQ(extract->SetOperationResult(kCRCError), S_OK);
    EXPECT_EQ(extract->SetOperationResult(kDataError), S_OK);
    EXPECT_EQ(extract->NumErrors(), 2u);

    std::wstring password;
    // This callback was given no password, so asking for one aborts.
    EXPECT_EQ(extract->CryptoGetTextPassword(&password), E_ABORT);
    EXPECT_TRUE(Answers(extract, Iid::IUnknown));
    EXPECT_TRUE(Answers(extract, Iid::ICryptoGetTextPassword));
    // The callback answers for IUnknown and the password interface, but not for
    // IArchiveExtractCallback itself.
    EXPECT_FALSE(Answers(extract, Iid::IArchiveExtractCallback));
}

TEST_F(CallbackTest, UpdateCallbackDescribesItemsAndNotesFilesThatCannotBeOpened) {
    Write("a.txt", "alpha");
    MakeFolder("d");
    const auto wide = [](const std::string& s) { return std::wstring(s.begin(), s.end()); };
    // The three items are a file with size and path, a folder with no fullPath, and a file whose
    // fullPath does not exist.
    std::vector<CDirItem> items(3);
    items[0].name = L"a.txt";
    items[0].fullPath = wide(At("a.txt"));
    items[0].size = 5;
    items[0].attrib = 0x20;
    items[1].name = L"d";
    items[1].attrib = 0x10;
    items[2].name = L"gone";
    items[2].fullPath = wide(At("gone.txt"));
    CArchiveUpdateCallback* update = new CArchiveUpdateCallback();
    ComPtr<IArchiveUpdateCallback2> callback(update);
    // dirItems only points at the vector, so the vector must outlive every call below.
    update->dirItems = &items;

    PropVariant value;
    // Index 99 is past the three items, yet kpidIsAnti still answers a false VT_BOOL, so this
    // property is answered without looking up an item.
    EXPECT_EQ(update->GetProperty(99, kpidIsAnti, &value), S_OK);
    EXPECT_EQ(value.vt, VT_BOOL);
    EXPECT_FALSE(value.boolVal);
    EXPECT_EQ(update->GetProperty(1, kpidIsDir, &value), S_OK);
    EXPECT_TRUE(value.boolVal);
    EXPECT_EQ(update->GetProperty(0, kpidSize, &value), S_OK);
    EXPECT_EQ(value.uhVal, 5u);

    ISequentialInStream* in = nullptr;
    // SetOperationResult sets needsFinish and the next GetStream clears it; the checks depend on
    // that order.
    EXPECT_EQ(update->SetOperationResult(kOK), S_OK);
    EXPECT_TRUE(update->needsFinish);
    EXPECT_EQ(update->GetStream(1, &in), S_OK);
    EXPECT_EQ(in, nullptr) << "a folder has no data";
    EXPECT_FALSE(update->needsFinish);
    // A file that cannot be opened is noted rather than fatal. The call returns S_FALSE, puts the
    // full path in failedFiles and puts a code at the same position in failedCodes.
    EXPECT_EQ(update->GetStream(2, &in), S_FALSE);
    EXPECT_EQ(update->failedFiles, std::vector<std::wstring>{wide(At("gone.txt"))});
    EXPECT_EQ(update->failedCodes, std::vector<std::uint32_t>{2});
    ASSERT_EQ(update->GetStream(0, &in), S_OK);
    char bytes[16] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(in->Read(bytes, sizeof bytes, &got), S_OK);
    EXPECT_EQ(std::string(bytes, got), "alpha");
    in->Release();

    std::int32_t defined = -1;
    std::wstring password = L"x";
    // With no password defined, defined becomes 0 and password is emptied even though it held "x".
    // Once askPassword is set, the call aborts.
    EXPECT_EQ(update->CryptoGetTextPassword2(&defined, &password), S_OK);
    EXPECT_EQ(defined, 0);
    EXPECT_EQ(password, L"");
    update->askPassword = true;
    EXPECT_EQ(update->CryptoGetTextPassword2(&defined, &password), E_ABORT);

    std::uint64_t size = 0;
    EXPECT_EQ(update->GetVolumeSize(0, &size), S_FALSE);
    update->volumesSizes = {10, 20};
    // Index 5 is past both sizes, so the last one, 20, is given. With no sizes at all the answer
    // was S_FALSE.
    EXPECT_EQ(update->GetVolumeSize(5, &size), S_OK);
    EXPECT_EQ(size, 20u) << "an index past the end takes the last size";
    update->volName = wide(At("vol"));
    update->volExt = L".7z";
    ISequentialOutStream* volume = nullptr;
    // Volume 0 is named volName + ".01" + volExt, as the Exists check shows. Asking for the same
    // index again fails with an error instead of opening the file anew.
    ASSERT_EQ(update->GetVolumeStream(0, &volume), S_OK);
    volume->Release();
    EXPECT_TRUE(Exists("vol.01.7z"));
    EXPECT_EQ(update->GetVolumeStream(0, &volume), HresultFromWin32(80)) << "never replaced";

    EXPECT_TRUE(Answers(update, Iid::IUnknown));
    EXPECT_TRUE(Answers(update, Iid::IArchiveUpdateCallback2));
    EXPECT_TRUE(Answers(update, Iid::ICryptoGetTextPassword2));
    // Only the second password interface is answered; ICryptoGetTextPassword is refused.
    EXPECT_FALSE(Answers(update, Iid::ICryptoGetTextPassword));
}

TEST_F(CallbackTest, OpenCallbackGivesAPasswordOnlyWhenOneIsDefined) {
    CArchiveOpenCallback* open = new CArchiveOpenCallback();
    ComPtr<IArchiveOpenCallback> callback(open);
    std::wstring password;
    // Until passwordIsDefined is set, the open callback aborts the request. Afterwards it copies
    // password out.
    EXPECT_EQ(open->CryptoGetTextPassword(&password), E_ABORT);
    open->passwordIsDefined = true;
    open->password = L"pw";
    EXPECT_EQ(open->CryptoGetTextPassword(&password), S_OK);
    EXPECT_EQ(password, L"pw");
    EXPECT_TRUE(Answers(open, Iid::ICryptoGetTextPassword));
    // The open callback answers for the password interface but not for IArchiveOpenCallback
    // itself.
    EXPECT_FALSE(Answers(open, Iid::IArchiveOpenCallback));
}

} // namespace
