// Output: the console's screen. Every line the program shows goes through
// here, one whole line at a time, with a tag that says what it is:
// [log] a host-log line of the plugin, [callback] a callback the plugin ran,
// [result] what a typed call gave back, [call] a call the echo bot made,
// [error] a refused command, [host] the program's own news.
// Threads: any thread may write a line; prompt() and inputTaken() belong to
// the input thread. lock_ guards the stream and the prompt state, so lines
// from the script thread and the prompt never mix within a line.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace console {

class Output {
public:
    // redraw: the terminal can clear a line, so a line that arrives while
    // the prompt stands is written over it and the prompt is shown again
    // (what the person had typed so far stays in the terminal's input
    // buffer, but is no longer shown). Without redraw it goes below the
    // prompt.
    Output(std::FILE* stream, bool showPrompt, bool redraw);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // One line per line of text (a text with line ends becomes several
    // lines, each tagged; trailing line ends are dropped). An empty tag
    // writes the text as it is.
    void line(const char* tag, const std::string& text);
    void prompt();
    void inputTaken();
    // No prompt from now on (the program is closing); clears a standing one.
    void stopPrompting();
    // After a Ctrl-C that the terminal echoed as ^C: the next line starts
    // on a line of its own.
    void afterInterrupt();

private:
    static constexpr const char* kPrompt = "velkirc> ";

    std::mutex lock_;  // guards everything below
    std::FILE* stream_;
    bool showPrompt_;
    const bool redraw_;
    bool promptStanding_ = false;  // the prompt is the last thing on the screen
};

// A text as the console shows it: in double quotes, with \" \\ and \xNN for
// control bytes, so empty texts and odd bytes are visible.
std::string quoted(const std::string& text);

}  // namespace console
