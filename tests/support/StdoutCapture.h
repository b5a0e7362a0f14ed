// StdoutCapture: collects what the process writes to its standard output
// (the plugin's developer traces) while it is alive. Test thread only; other
// threads' writes during the capture are collected too.
#pragma once

#include <string>

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far.
    std::string text();

private:
    int saved_;
    std::string path_;
};
