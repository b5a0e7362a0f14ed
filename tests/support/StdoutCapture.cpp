#include "StdoutCapture.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {
int captureNumber = 0;
}

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    path_ = "velkirc_stdout_" + std::to_string(++captureNumber) + ".txt";
    saved_ = dup(fileno(stdout));
    if (std::freopen(path_.c_str(), "w", stdout) == nullptr) throw std::runtime_error("cannot capture stdout");
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    dup2(saved_, fileno(stdout));
    close(saved_);
    std::remove(path_.c_str());
}

std::string StdoutCapture::text() {
    std::fflush(stdout);
    std::ifstream in(path_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}
