// servicesEnv: the servers tests/services/run.sh started, as the login
// tests read them: the values of services.env (PORT, ACCOUNT, PASSWORD,
// ...) from VELKIRC_SERVICES_ENV, and ngIRCd's port from
// VELKIRC_NGIRCD_PORT (as "NGIRCD_PORT"), and that of an ngIRCd on ::1
// only from VELKIRC_NGIRCD6_PORT ("NGIRCD6_PORT"). Empty when run without
// them.
// Threads: the test thread only.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

inline std::map<std::string, std::string> servicesEnv() {
    std::map<std::string, std::string> env;
    const char* path = std::getenv("VELKIRC_SERVICES_ENV");
    const char* ngircd = std::getenv("VELKIRC_NGIRCD_PORT");
    const char* ngircd6 = std::getenv("VELKIRC_NGIRCD6_PORT");
    if (path == nullptr || ngircd == nullptr || ngircd6 == nullptr) return env;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) env[line.substr(0, equals)] = line.substr(equals + 1);
    }
    env["NGIRCD_PORT"] = ngircd;
    env["NGIRCD6_PORT"] = ngircd6;
    return env;
}
