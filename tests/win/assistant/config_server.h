#pragma once
// The stand-in configuration server (testbed/configserver) as the Windows tests see it: its
// ports, base addresses and the record of the requests it got. Tests that use it are registered
// with nelto_uses_config_server(<test>), which names the ports file in NELTO_CONFIG_SERVER.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace nelto::test {

struct ConfigServer {
    std::uint16_t http = 0, https = 0, httpsSelfSigned = 0, httpsWrongName = 0, closed = 0;

    // Reads the ports file and makes the server's test certificate authority trusted in this
    // Wine prefix (its local machine root store; the host's trust store is never touched), so that
    // the https listener's certificate passes the system's checks; false when the server is not
    // there or its authority cannot be added.
    bool Load();
    std::string HttpBase() const { return "http://127.0.0.1:" + std::to_string(http); }
    // A certificate for 127.0.0.1 signed by the trusted test authority.
    std::string HttpsBase() const { return "https://127.0.0.1:" + std::to_string(https); }
    // A self-signed certificate for 127.0.0.1, and one of the test authority for another name.
    std::string HttpsSelfSignedBase() const { return "https://127.0.0.1:" + std::to_string(httpsSelfSigned); }
    std::string HttpsWrongNameBase() const { return "https://127.0.0.1:" + std::to_string(httpsWrongName); }
    std::string ClosedBase() const { return "http://127.0.0.1:" + std::to_string(closed); }

    // The requests recorded since the last reset: an array of {"method", "path", "headers" (object),
    // "body", "tls"}. Read over a plain socket, not through the code under test.
    nlohmann::json Log() const;
    // Reset also puts the download-details answer back to {"body":{"appUrl":""}}.
    void Reset() const;
    // The text the download-details service answers from now on.
    void Details(const std::string& answer) const;
};

}  // namespace nelto::test
