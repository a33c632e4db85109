/*
 * Runs the two container commands on the container library. Each one opens the container with the
 * password and the lower-case flag and does one step. It reports the result as a bool. A shared
 * guard logs any exception and turns it into false.
 */
#include "remote/tfileman_zip.h"

#include "lib_base/errors.h"
#include "lib_gzip/tybzip.h"
#include "platform/log.h"

#include <exception>

#include <cxxabi.h>

namespace filemanzip {

namespace {

// Runs one container step; whatever it throws becomes a failure, except a thread's cancellation,
// which must go on.
template <typename Step>
bool Guarded(const char* what, const tString& container, Step step) {
    try {
        return step();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (tAssertException* e) {
        LOG_F(WARNING, "%s %s failed: %s", what, container.c_str(),
              e->message != nullptr ? e->message : "");
        delete e;
    } catch (const std::exception& e) {
        LOG_F(WARNING, "%s %s failed: %s", what, container.c_str(), e.what());
    } catch (...) {
        LOG_F(WARNING, "%s %s failed", what, container.c_str());
    }
    return false;
}

} // namespace

bool PackFile(const tString& container, const tString& file, const tString& password,
              bool lowerCase) {
    return Guarded("YB_ZIPFILE", container, [&] {
        tYBZip zip(container, password.c_str(), lowerCase ? 1 : 0);
        // The && skips Write when AddFile fails, so a failed add leaves the container on disk
        // unwritten.
        return zip.AddFile(file, 1) && zip.Write();
    });
}

bool UnpackAll(const tString& container, const tString& folder, const tString& password,
               bool lowerCase) {
    return Guarded("YB_UNZIPFILE", container, [&] {
        tYBZip zip(container, password.c_str(), lowerCase ? 1 : 0);
        return zip.ExtractAll(folder);
    });
}

} // namespace filemanzip
