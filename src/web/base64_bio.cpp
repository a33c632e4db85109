// The Base64 coder over OpenSSL's Base64 filter.
#include "web/base64.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>

namespace {

struct BioChainFree {
    // Frees the whole chain, so the filter and the memory sink go together.
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioChain = std::unique_ptr<BIO, BioChainFree>;

// The Base64 filter in front of sink; null when either cannot be made.
BioChain Base64Over(BIO* sink, bool oneLine) {
    BIO* filter = BIO_new(BIO_f_base64());
    // Base64Over owns sink from the call on: on failure both are freed, so callers never free the
    // sink themselves.
    if (filter == nullptr || sink == nullptr) {
        BIO_free(filter);
        BIO_free(sink);
        return nullptr;
    }
    // The flag makes the filter write no line breaks and read its input as one line.
    if (oneLine) BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    return BioChain(BIO_push(filter, sink));
}

} // namespace

bool tBase64::EncodeBio(const unsigned char* bytes, int length, tString& text) const {
    if (bytes == nullptr || length <= 0) {
        text.Clear();
        return true;
    }
    BIO* memory = BIO_new(BIO_s_mem());
    const BioChain chain = Base64Over(memory, true);
    // The flush writes out the last partial group and its padding.
    if (!chain || BIO_write(chain.get(), bytes, length) != length || BIO_flush(chain.get()) != 1)
        return false;
    char* data = nullptr;
    // data points into the memory sink, which the chain frees on return, so it is copied into text
    // before then.
    const long size = BIO_get_mem_data(memory, &data);
    if (size <= 0 || size > MAX_STRING_SIZE - 1) return false;
    text = tString(data, static_cast<int>(size));
    return true;
}

bool tBase64::DecodeBio(const tString& text, tString& bytes) const {
    tString plain;
    bool lineFeed = false;
    for (int i = 0; i < text.Length(); ++i) {
        const char c = text.c_str()[i];
        if (c == '\n') lineFeed = true;
        if (c != '\r' && c != '\n') plain.AppendChar(c);
    }
    if (!IsValid(plain.c_str())) return false;
    const int expected = DecodedLength(plain.c_str());
    if (expected == 0) {
        bytes.Clear();
        return true;
    }
    // The filter reads the original text with its CR and LF, and uses one-line mode only when no
    // line feed was seen.
    const BioChain chain = Base64Over(BIO_new_mem_buf(text.c_str(), text.Length()), !lineFeed);
    if (!chain) return false;
    tString out(expected + 1);
    int count = 0;
    // BIO_read may return fewer bytes than asked, so reading goes on until the expected count or a
    // failure. A short result leaves bytes untouched.
    while (count < expected) {
        const int n = BIO_read(chain.get(), out.Ref()->Chars() + count, expected - count);
        if (n <= 0) break;
        count += n;
    }
    if (count != expected) return false;
    out.Resize(count);
    bytes = out;
    return true;
}
