#include "StdoutCapture.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#define getpid _getpid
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
    // the process id keeps test processes that run side by side apart
    path_ = "velkirc_stdout_" + std::to_string(getpid()) + "_" + std::to_string(++captureNumber) + ".txt";
    saved_ = dup(fileno(stdout));
    // binary, so that Windows does not turn each "\n" into "\r\n": the text
    // captured is the text printed
    if (std::freopen(path_.c_str(), "wb", stdout) == nullptr) throw std::runtime_error("cannot capture stdout");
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
