// The connection token as a user meets it: made with the user's own key folder, the only one
// whose tokens the adapter accepts, and, when a launch refuses one, the reason in words the user
// can act on.
#pragma once

#include <string>

namespace secmgr {

struct TokenServer {
    std::string name = "Nexal server";
    int type = 1;
    std::string address;
    int port = 0;
    bool secure = false;
    std::string build = "7.00.170117A";
};

// A token for the server, signed with the key folder of the user's home, which is made first when
// it is missing, exactly as the adapter's first launch would make it. Throws std::runtime_error
// with the reason when no token can be made, also when the keys could not be saved: a token
// signed with keys that live only in this process would never verify.
std::string MakeUserToken(const TokenServer& server);

// Why a launch refuses the token, as one sentence; empty when the token is authentic. A token
// that cannot be one (empty, or without a signature) is refused without opening the key folder.
// Never quotes the token.
std::string TokenRefusal(const std::string& token);

} // namespace secmgr
