#pragma once
// Owners for Winsock: the use of the library (WSAStartup/WSACleanup) and a socket.

#include <winsock2.h>

#include "common/win/handles.h"

namespace nelto {

// WSAStartup for version 2.2, undone by the destructor when it succeeded.
class WsaUse {
public:
    WsaUse() {
        WSADATA data;
        ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WsaUse() {
        if (ok_) WSACleanup();
    }
    WsaUse(const WsaUse&) = delete;
    WsaUse& operator=(const WsaUse&) = delete;
    explicit operator bool() const { return ok_; }

private:
    bool ok_ = false;
};

struct SocketTraits {
    using Type = SOCKET;
    static SOCKET Invalid() { return INVALID_SOCKET; }
    static void Close(SOCKET s) { closesocket(s); }
};
using UniqueSocket = UniqueResource<SocketTraits>;

}  // namespace nelto
