#pragma once

// Decodes the lines that the runner writes: one JSON object per line.

#include <simdjson.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zov::client {

// The members of one line that the host reads.
struct RunnerMessage {
    // Every member whose value is a string: the type and the line's text.
    std::map<std::string, std::string> strings;
    // The state, when it is an object whose values are all strings.
    std::optional<std::map<std::string, std::string>> state;
};

// The host reads the runner's lines with simdjson, which checks a line's UTF-8 and structure at
// memory speed and finds its members without copying them; the strings the host keeps are decoded
// here, straight into the message, so that a result of hundreds of megabytes is held once and not
// twice (simdjson's own decoding writes every string into a buffer of its own first).
class LineDecoder {
public:
    // Extra bytes that must be readable after a line's last byte.
    static constexpr size_t padding = simdjson::SIMDJSON_PADDING;

    // What becomes of the line's bytes.
    enum class Source {
        Kept, // left as they are
        // The whole pages inside long strings are given back to the system as they are decoded,
        // so that the line and its decoded strings are not both held whole: the line's bytes
        // are no longer what they were afterwards.
        ReleasedAsDecoded,
    };

    // The line's message, or none when it is not a JSON object. `padding` bytes after the line's
    // last byte must be readable.
    std::optional<RunnerMessage> decode(std::string_view line, Source source = Source::Kept);

private:
    // Reused from line to line: its indexes grow to the longest line once.
    simdjson::ondemand::parser parser_;
};

} // namespace zov::client
