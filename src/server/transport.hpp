#pragma once
// The servers' transport loops: they hand each request line read from
// standard input or from a TCP connection to a protocol handler and write
// its one reply.

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/clock.hpp"
#include "base/errors.hpp"
#include "base/socket.hpp"
#include "base/writer.hpp"

namespace vyx::transport {

// One request line's handler: writes the whole reply into `reply`; fails only
// when recording a trace event failed (or writing to memory did).
using LineHandler = std::function<Status(std::string_view line, Writer& reply)>;

// How serving one stream ended.
enum class StreamEnd {
  endOfInput,   // the client closed its side
  readFailed,   // a read failed; it was answered once
  refused,      // TCP: the first line was an HTTP request line
  writeFailed,  // TCP: a reply could not be written (the client has gone)
};

// How long a TCP client may take to read one reply, counted from the
// reply's first byte and not restarted as parts of it get through: a reply
// not written whole by then (the client reads too slowly, or not at all)
// ends the connection. A client that takes each reply in time is served for
// as long as it stays, however many replies it reads.
inline constexpr uint64_t kReplyTimeoutMs = 30000;

// Serves one stream: reads request lines from `inFd`, skips blank ones, and
// writes one reply per line to `out`, flushed after each. An over-long line
// gets one -32700 "StreamTooLong" reply and is dropped up to its line feed.
// With `refuseHttp`, a first line that is an HTTP request line (up to its
// first carriage return or line feed) ends the stream unanswered. A failed write ends the stream: on a `connection`
// with writeFailed, otherwise as a failure with the writer's cause. With `replyTimeoutMs` (a socket only) a reply not
// written whole within that time of `clock`'s, counted from its first byte, is a failed write. A failed handler fails
// with its error; a request that runs out of memory before its handler knows its id is answered -32000 "OutOfMemory"
// with a null id. Once the program is interrupted (base/signals.hpp) no further request is read or handled: the stream
// fails with Interrupted.
Expected<StreamEnd> serveStream(int inFd, FdWriter& out, const LineHandler& handler, bool refuseHttp, bool connection,
                                uint64_t replyTimeoutMs = 0, Clock& clock = systemClock());

// Serves clients of the listener one after the other. A connection ends when
// its client closes it, a read on it fails or one reply cannot be written to
// it within `replyTimeoutMs` of its first byte; the next one is then
// accepted. Only a failed accept, a failed handler or an interruption ends
// the server.
Status serveTcp(net::Listener& listener, const LineHandler& handler, uint64_t replyTimeoutMs = kReplyTimeoutMs,
                Clock& clock = systemClock());

// True for "<method> <target> HTTP/1.0", "HTTP/1.1" or "HTTP/2.0", ended by
// the end of the text or by a carriage return (what follows it is not read).
bool isHttpRequestLine(std::string_view line);

}  // namespace vyx::transport
