// The callback objects the 7z wrapper hands to the engine: opening, extracting and creating an
// archive. Each is reference-counted (from 0; the wrapper holds one reference for the operation)
// and answers the interface query for IUnknown and its password interface only, as the engine
// expects; the update callback also answers IArchiveUpdateCallback2 with itself. None of them
// writes anything to the console.
#pragma once

#include "platform/files_extract.h"
#include "platform/sevenzip.h"
#include "platform/sevenzip_files.h"

#include <string>
#include <vector>

// One file or folder to pack.
struct CDirItem {
    std::uint64_t size = 0;
    platform::FileTime cTime{};
    platform::FileTime aTime{};
    platform::FileTime mTime{};
    std::wstring name;     // the name stored in the archive
    std::wstring fullPath; // the file read, after the folder prefix
    std::uint32_t attrib = 0;

    bool IsDir() const { return (attrib & 0x10) != 0; }
};

class CArchiveOpenCallback final
    : public sevenzip::RefCounted<sevenzip::IArchiveOpenCallback,
                                  sevenzip::ICryptoGetTextPassword> {
public:
    sevenzip::HRESULT QueryInterface(sevenzip::Iid iid, void** out) override;
    sevenzip::HRESULT SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) override;
    sevenzip::HRESULT SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) override;
    // The password when one is defined, else E_ABORT.
    sevenzip::HRESULT CryptoGetTextPassword(std::wstring* password) override;

    bool passwordIsDefined = false;
    std::wstring password;
    // When set, an archive found to hold more items than its bounds allow is not opened.
    winfs::ExtractBudget* budget = nullptr;
    std::string archiveName;
};

class CArchiveExtractCallback final
    : public sevenzip::RefCounted<sevenzip::IArchiveExtractCallback,
                                  sevenzip::ICryptoGetTextPassword> {
public:
    // The reader whose items are extracted and the folder they go to (made when missing), or
    // the open folder held (>= 0), which the folder then only names.
    void Init(sevenzip::IInArchive* archive, const std::wstring& outputFolder, int held = -1);

    sevenzip::HRESULT QueryInterface(sevenzip::Iid iid, void** out) override;
    sevenzip::HRESULT SetTotal(std::uint64_t size) override;
    sevenzip::HRESULT SetCompleted(const std::uint64_t* completed) override;
    // Reads the item's properties and opens its target. An item without a path is called
    // "[Content]". A folder item is made and gets no stream; a file item gets a new file, an
    // existing one (read-only or not) being deleted first. A name that would leave the folder,
    // and a target that cannot be made, are answered E_ABORT.
    sevenzip::HRESULT GetStream(std::uint32_t index, sevenzip::ISequentialOutStream** out,
                                std::int32_t askExtractMode) override;
    sevenzip::HRESULT PrepareOperation(std::int32_t askExtractMode) override;
    // Counts a failed item, gives the file its modification time and its read-only attribute
    // when the archive holds them, and closes it.
    sevenzip::HRESULT SetOperationResult(std::int32_t result) override;
    sevenzip::HRESULT CryptoGetTextPassword(std::wstring* password) override;

    std::uint64_t NumErrors() const { return numErrors_; }
    // The first item that failed and why (empty when none did).
    const std::string& FailedItem() const { return failedItem_; }
    const std::string& FailureReason() const { return failureReason_; }
    // Whether that failure was the folder's (a file or folder not made, a write or close that
    // failed).
    bool WriteFailed() const { return writeFailed_; }
    // After an extraction the engine stopped: the failed write or close of the item's file that
    // stopped it, when that was the cause.
    void NoteStreamFailure();
    // Counts what is written against the bounds (before Init).
    void SetBudget(winfs::ExtractBudget* budget) { folder_.SetBudget(budget); }

    bool passwordIsDefined = false;
    std::wstring password;

private:
    sevenzip::ComPtr<sevenzip::IInArchive> archive_;
    std::wstring outputFolder_; // ends in '\'
    winfs::ExtractFolder folder_;
    // The item's name for words: as the archive stores it, or as the engine gives it.
    std::string ItemName() const;

    std::wstring itemPath_;
    std::wstring listedPath_; // as the archive stores it (empty: the engine gives none)
    std::wstring diskFilePath_;
    bool extractMode_ = false;
    platform::FileTime mTime_{};
    std::uint32_t attrib_ = 0;
    bool isDir_ = false;
    bool attribDefined_ = false;
    bool mTimeDefined_ = false;
    sevenzip::ComPtr<sevenzip::COutFileStream> outFileStream_;
    std::uint64_t numErrors_ = 0;
    std::string failedItem_;
    std::string failureReason_;
    bool writeFailed_ = false;

    // writing: the folder's failure, with the files layer's last error as its cause.
    sevenzip::HRESULT Refuse(const std::string& reason, bool writing);
};

class CArchiveUpdateCallback final
    : public sevenzip::RefCounted<sevenzip::IArchiveUpdateCallback2,
                                  sevenzip::ICryptoGetTextPassword2> {
public:
    sevenzip::HRESULT QueryInterface(sevenzip::Iid iid, void** out) override;
    sevenzip::HRESULT SetTotal(std::uint64_t size) override;
    sevenzip::HRESULT SetCompleted(const std::uint64_t* completed) override;
    sevenzip::HRESULT GetUpdateItemInfo(std::uint32_t index, std::int32_t* newData,
                                        std::int32_t* newProperties,
                                        std::uint32_t* indexInArchive) override;
    sevenzip::HRESULT GetProperty(std::uint32_t index, sevenzip::PROPID propId,
                                  sevenzip::PropVariant* value) override;
    // A folder gets no stream; a file that cannot be opened is noted in the failed lists and
    // answered S_FALSE, so that the engine passes over it.
    sevenzip::HRESULT GetStream(std::uint32_t index, sevenzip::ISequentialInStream** in) override;
    sevenzip::HRESULT SetOperationResult(std::int32_t result) override;
    sevenzip::HRESULT GetVolumeSize(std::uint32_t index, std::uint64_t* size) override;
    sevenzip::HRESULT GetVolumeStream(std::uint32_t index,
                                      sevenzip::ISequentialOutStream** stream) override;
    sevenzip::HRESULT CryptoGetTextPassword2(std::int32_t* passwordIsDefined,
                                             std::wstring* password) override;

    void Finish() { needsFinish = false; }

    std::vector<std::uint64_t> volumesSizes;
    std::wstring volName;
    std::wstring volExt;
    std::wstring dirPrefix;
    const std::vector<CDirItem>* dirItems = nullptr;
    bool passwordIsDefined = false;
    std::wstring password;
    bool askPassword = false;
    bool needsFinish = false;
    std::vector<std::wstring> failedFiles;
    std::vector<std::uint32_t> failedCodes;
};
