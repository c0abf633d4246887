#pragma once
// Colour for people at a console. Whether a stream may carry colour is decided
// once per process (Context::outColour/errColour); handlers only name the tone,
// so the text stays the same with colour on or off.
#include <string>
#include <string_view>

namespace skelvo::style {

enum class Tone {
    Plain,
    Success,  // green: the command did what was asked
    Failure,  // red: errors and failed outcomes
    Warning,  // yellow: problems that do not stop the command
};

// Colour on `fd` the usual way: only on a console, never with NO_COLOR set
// (to any value) or TERM=dumb.
bool colourWanted(int fd);

// The escape sequences put around a text of `tone`; both empty when `on` is false
// or the tone is Plain.
struct Escapes {
    std::string_view open;
    std::string_view close;
};
Escapes escapes(Tone tone, bool on);

// `text` between the escapes of `tone`; `text` itself when `on` is false.
std::string paint(std::string_view text, Tone tone, bool on);

// The tone of a status word the platform reports for an app or a run
// ("running" green, "error" red, "deploying" yellow); Plain when unknown.
Tone ofStatus(std::string_view status);

}  // namespace skelvo::style
