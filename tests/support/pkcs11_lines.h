// Collects the lines of the PKCS#11 code for the life of the object.
#pragma once

#include "lib_ssl/pkcs11_output.h"

#include <string>

namespace testsupport {

class Pkcs11Lines {
public:
    Pkcs11Lines() {
        previous_ = Pkcs11SetOutput([this](const std::string& text) { text_ += text; });
    }
    ~Pkcs11Lines() { Pkcs11SetOutput(previous_); }
    Pkcs11Lines(const Pkcs11Lines&) = delete;
    Pkcs11Lines& operator=(const Pkcs11Lines&) = delete;

    const std::string& Text() const { return text_; }
    bool Has(const std::string& piece) const { return text_.find(piece) != std::string::npos; }
    void Clear() { text_.clear(); }

private:
    std::string text_;
    Pkcs11OutputSink previous_;
};

} // namespace testsupport
