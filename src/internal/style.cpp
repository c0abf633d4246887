/*
 * Decides whether a stream may carry colour and wraps text in ANSI colour escapes chosen by tone.
 * ofStatus maps platform status words to a tone, and paint puts the escapes for a tone around the
 * text.
 */
#include "internal/style.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "internal/terminal.hpp"

namespace skelvo::style {

bool colourWanted(int fd) {
    // Only the presence of NO_COLOR is tested, so an empty value also turns colour off.
    if (std::getenv("NO_COLOR")) return false;
    const char* term = std::getenv("TERM");
    if (term && std::string_view(term) == "dumb") return false;
    return terminal::isConsole(fd);
}

Escapes escapes(Tone tone, bool on) {
    if (!on) return {};
    // Every colour escape ends with the same reset.
    constexpr std::string_view reset = "\x1b[0m";
    switch (tone) {
    case Tone::Success:
        return {"\x1b[32m", reset};
    case Tone::Failure:
        return {"\x1b[31m", reset};
    case Tone::Warning:
        return {"\x1b[33m", reset};
    case Tone::Plain:
        break;
    }
    return {};
}

std::string paint(std::string_view text, Tone tone, bool on) {
    Escapes e = escapes(tone, on);
    std::string out;
    out.reserve(e.open.size() + text.size() + e.close.size());
    out.append(e.open).append(text).append(e.close);
    return out;
}

Tone ofStatus(std::string_view status) {
    std::string word(status);
    // Only ASCII letters are lowered, so "CrashLoopBackOff" becomes "crashloopbackoff" and reads
    // as Failure.
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    constexpr std::array good = {"running", "ready", "healthy", "active", "deployed", "success", "succeeded", "completed"};
    constexpr std::array bad = {"error", "failed", "failure", "crashed", "crashloopbackoff", "timeout"};
    // Idle states such as "stopped", "sleeping" and "draft" share the yellow tone with states that
    // are still in progress.
    constexpr std::array busy = {"deploying", "pending", "building", "starting", "creating", "validating",
                                 "queued", "stopped", "sleeping", "draft"};
    auto in = [&](const auto& words) { return std::find(words.begin(), words.end(), word) != words.end(); };
    if (in(good)) return Tone::Success;
    if (in(bad)) return Tone::Failure;
    if (in(busy)) return Tone::Warning;
    return Tone::Plain;
}

}  // namespace skelvo::style
