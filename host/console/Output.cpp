/*
 * Puts text on the console around a prompt that may be standing on the last line. line() builds
 * its whole output first and then, under lock_, clears or steps below the prompt, writes, and
 * shows the prompt again. promptStanding_ links the methods: prompt() sets it, inputTaken() and
 * stopPrompting() reset it, and the others read it to decide what the screen needs.
 */
#include "Output.h"

namespace console {

Output::Output(std::FILE* stream, bool showPrompt, bool redraw)
    : stream_(stream), showPrompt_(showPrompt), redraw_(redraw) {}

void Output::line(const char* tag, const std::string& text) {
    std::string body = text;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    std::string lines;
    std::size_t start = 0;
    // With tag "[log]", the body "a\r\nb" becomes "[log] a\n[log] b\n". An empty body still passes
    // once, so it gives one line with just the tag.
    for (;;) {
        std::size_t end = body.find('\n', start);
        std::string piece = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        if (*tag != '\0') {
            lines += tag;
            lines += ' ';
        }
        lines += piece;
        lines += '\n';
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (promptStanding_) {
        // Over the prompt when the terminal can clear it, else below it.
        std::fputs(redraw_ ? "\r\033[K" : "\n", stream_);
    }
    std::fputs(lines.c_str(), stream_);
    if (promptStanding_) std::fputs(kPrompt, stream_);
    std::fflush(stream_);
}

void Output::prompt() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!showPrompt_) return;
    std::fputs(kPrompt, stream_);
    std::fflush(stream_);
    promptStanding_ = true;
}

void Output::stopPrompting() {
    std::lock_guard<std::mutex> hold(lock_);
    showPrompt_ = false;
    if (promptStanding_) std::fputs(redraw_ ? "\r\033[K" : "\n", stream_);
    promptStanding_ = false;
    std::fflush(stream_);
}

void Output::afterInterrupt() {
    std::lock_guard<std::mutex> hold(lock_);
    if (promptStanding_) return;  // the next line clears the prompt's line anyway
    std::fputs("\n", stream_);
    std::fflush(stream_);
}

void Output::inputTaken() {
    std::lock_guard<std::mutex> hold(lock_);
    promptStanding_ = false;
}

std::string quoted(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    // The unsigned type matters: as a negative char, a byte from 0x80 up would pass the c < 0x20
    // test and be escaped. Byte 0x1B becomes \x1b, from c >> 4 = 1 and c & 15 = 11.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace console
