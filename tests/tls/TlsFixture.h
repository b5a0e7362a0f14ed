// TlsFixture: the files and ports of the TLS servers that tests/tls/servers.sh
// started, read from the file VELKIRC_TLS_FIXTURE names. Test thread only.
#pragma once

#include "irc/ConnectionOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

inline const std::map<std::string, std::string>& fixture() {
    static const std::map<std::string, std::string> values = [] {
        std::map<std::string, std::string> read;
        const char* path = std::getenv("VELKIRC_TLS_FIXTURE");
        std::ifstream in(path ? path : "");
        std::string line;
        while (std::getline(in, line)) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) read[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return read;
    }();
    return values;
}

inline std::string value(const std::string& name) {
    const auto found = fixture().find(name);
    EXPECT_NE(found, fixture().end()) << name << " is not in the fixture file (VELKIRC_TLS_FIXTURE)";
    return found == fixture().end() ? "" : found->second;
}

// The port of the server servers.sh started under that name (its PORT_ line).
inline int port(const std::string& server) { return std::atoi(value("PORT_" + server).c_str()); }

// TLS on, the server checked against the test CA that signed the servers' certificates.
inline void trustTheTestCa(ConnectionOptions& options) {
    options.tls = true;
    options.tlsCaFile = value("FILE_ca_crt");
}

// The bytes of a file, CR LF kept (a text-mode read on Windows would drop the CR).
inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How often part appears in text.
inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}
