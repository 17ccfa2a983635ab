#pragma once

// The names on the wire between a host and the plugin runner: one JSON object per line, UTF-8,
// each ended by one line feed. The runner writes them and the host library reads them from here.
//
//   host → runner   request  {"input": ANY, "method": TEXT, "script": TEXT}  (input optional)
//   runner → host   fetch    {"request": TEXT, "type": "fetch"}
//   host → runner   reply    one JSON object; a truthy "error" makes the plugin's fetch throw
//   runner → host   result   {"json": JSON_TEXT, "type": "result"}            (last; status 0)
//   runner → host   error    {"message": TEXT, "state": {TEXT: TEXT}, "type": "error"}  (last; 1)

#include <string_view>

namespace zov::channel {

// Members of the lines, each line's in ascending order as the runner writes them.
namespace member {
inline constexpr char input[] = "input";
inline constexpr char method[] = "method";
inline constexpr char script[] = "script";
inline constexpr char request[] = "request";
inline constexpr char json[] = "json";
inline constexpr char message[] = "message";
inline constexpr char state[] = "state";
inline constexpr char type[] = "type";
} // namespace member

// The values of `type`.
namespace type {
inline constexpr char fetch[] = "fetch";
inline constexpr char result[] = "result";
inline constexpr char error[] = "error";
} // namespace type

// The descriptors that pass from the host to the runner, by the number the runner has them at.
// Nothing else is open in a runner when it starts, and it closes every other descriptor before it
// reads its request.
namespace descriptor {
// The host's lines: the request, then one reply per fetch. The host writes and closes its end;
// the runner reads it.
inline constexpr int input = 0;
// The runner's lines: fetches, then the final line. The runner writes it; the host reads it.
inline constexpr int output = 1;
// Never written by the runner itself. The host drains it and bounds what it keeps, since a
// broken engine (or a program standing in for the runner) might write there.
inline constexpr int errors = 2;
// The "ready" handshake, handed over only when the host watches the runner's memory itself (no
// memory cgroup): the write end of a pipe whose read end the host keeps. The runner holds it
// while its engine starts and closes it once the engine stands, before it is confined; the host,
// seeing its end reach end of file, sets the runner's data-size limit, which the engine's start
// (gigabytes reserved for a moment) would not have survived.
inline constexpr int ready = 3;
} // namespace descriptor

// The replies the runner gives a fetch itself when the host cannot be reached: the fetch line
// could not be written, or the host's end of the input closed before the reply.
inline constexpr std::string_view transportFailedReply = "{\"error\":\"Session transport failed\"}";
inline constexpr std::string_view transportClosedReply = "{\"error\":\"Session transport closed\"}";

} // namespace zov::channel
