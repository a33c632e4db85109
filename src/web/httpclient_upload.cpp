// tHttpClient: multipart bodies.
#include "lib_base/errors.h"
#include "web/httpclient.h"
#include "web/multipart.h"

namespace {

// The files of a multipart body, read through the client's disk manager.
class DiskFiles : public tMultipartFiles {
public:
    explicit DiskFiles(tDiskManAbs* diskManager) : diskManager_(diskManager) {}

    bool Read(const tString& name, tString& bytes) override {
        (void)name;
        (void)bytes;
        if (diskManager_ == nullptr)
            AssertThrow("web/httpclient", __LINE__, "DiskManager not informed", false);
        return false;
    }

private:
    tDiskManAbs* diskManager_;
};

} // namespace

bool tHttpClient::CheckMultipart(tString& line, tString& boundary, bool& hasContentType) {
    return CheckMultipartLine(line, boundary, hasContentType);
}

bool tHttpClient::BuildMultipart(tString& body, const tString& boundary) {
    DiskFiles files(diskManager_);
    return BuildMultipartBody(body, boundary, files);
}
