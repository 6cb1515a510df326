/*
 * Gives the tests their view of the configuration server. Load reads the ports file named by
 * NELTO_CONFIG_SERVER and adds the server's certificate authority to the local machine root store.
 * Log, Reset and Details talk to the plain HTTP listener through Exchange, using the http port
 * that Load fills in. Until Load has set it, that port is 0, so the connection fails and each of
 * them gets an empty body.
 */
#include "config_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <wincrypt.h>

#include <cstdlib>

#include "tests/win/test_util.h"

namespace nelto::test {
namespace {

// One HTTP/1.0 exchange with the plain listener; the body of the answer, "" on failure.
std::string Exchange(std::uint16_t port, const std::string& method, const std::string& path,
                     const std::string& content = {}) {
    // Each exchange opens and closes its own Winsock session, so the helpers need no setup or
    // teardown of their own.
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return {};
    std::string body;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                        std::to_string(content.size()) + "\r\n\r\n" + content;
            send(s, request.data(), static_cast<int>(request.size()), 0);
            std::string answer;
            char buffer[65536];
            // With HTTP/1.0 the server closes the connection after its answer, so reading until
            // recv returns 0 or fails collects the whole answer without parsing Content-Length.
            for (int n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
            // The headers end at the first blank line; an answer without one leaves the body "".
            const auto split = answer.find("\r\n\r\n");
            if (split != std::string::npos) body = answer.substr(split + 4);
        }
        closesocket(s);
    }
    WSACleanup();
    return body;
}

// Unix path as this process sees it: under Wine the Unix root is drive Z:.
std::string Local(std::string path) { return !path.empty() && path.front() == '/' ? "Z:" + path : path; }

// Adds the PEM certificate to the local machine's root store (kept there when it already is).
bool TrustAuthority(const std::string& pemFile) {
    const std::string pem = ReadBytes(Local(pemFile));
    // First call with no buffer only reports the DER size; the second call fills der and sets size
    // to the bytes actually written.
    DWORD size = 0;
    if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                             nullptr, &size, nullptr, nullptr)) {
        return false;
    }
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
        return false;
    }
    const HCERTSTORE root =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!root) return false;
    // With CERT_STORE_ADD_USE_EXISTING an authority already in the store still counts as added, so
    // Load can run again in every test.
    const bool added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                        reinterpret_cast<const BYTE*>(der.data()), size,
                                                        CERT_STORE_ADD_USE_EXISTING, nullptr) != FALSE;
    CertCloseStore(root, 0);
    return added;
}

}  // namespace

bool ConfigServer::Load() {
    const char* file = std::getenv("NELTO_CONFIG_SERVER");
    if (!file || !*file) return false;
    // Parsing without exceptions turns an unreadable or missing file into a non-object, so Load
    // returns false instead of throwing.
    const auto ports = nlohmann::json::parse(ReadBytes(Local(file)), nullptr, false);
    if (!ports.is_object()) return false;
    http = ports.value("http", std::uint16_t{0});
    https = ports.value("https", std::uint16_t{0});
    httpsSelfSigned = ports.value("https_self_signed", std::uint16_t{0});
    httpsWrongName = ports.value("https_wrong_name", std::uint16_t{0});
    // The closed port may stay 0; only the four others are required.
    closed = ports.value("closed", std::uint16_t{0});
    return http != 0 && https != 0 && httpsSelfSigned != 0 && httpsWrongName != 0 &&
           TrustAuthority(ports.value("ca", std::string()));
}

nlohmann::json ConfigServer::Log() const {
    auto log = nlohmann::json::parse(Exchange(http, "GET", "/_log"), nullptr, false);
    if (!log.is_array()) return nlohmann::json::array();
    // The record's own request is not part of what a test did.
    if (!log.empty() && log.back().value("path", "") == "/_log") log.erase(log.size() - 1);
    return log;
}

void ConfigServer::Reset() const { Exchange(http, "POST", "/_reset"); }

void ConfigServer::Details(const std::string& answer) const { Exchange(http, "POST", "/_details", answer); }

}  // namespace nelto::test
