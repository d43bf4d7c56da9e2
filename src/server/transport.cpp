#include "server/transport.hpp"

#include "base/memory.hpp"
#include "base/signals.hpp"
#include "base/stdio.hpp"
#include "base/text.hpp"
#include "server/json_rpc_protocol.hpp"

namespace vyx::transport {

bool isHttpRequestLine(std::string_view line) {
  // A carriage return ends the request line, also one without a line feed.
  line = line.substr(0, line.find('\r'));
  size_t methodEnd = line.find(' ');
  if (methodEnd == 0 || methodEnd == std::string_view::npos) return false;
  for (char c : line.substr(0, methodEnd)) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter) return false;
  }
  std::string_view rest = line.substr(methodEnd + 1);
  size_t targetEnd = rest.find(' ');
  if (targetEnd == 0 || targetEnd == std::string_view::npos) return false;
  std::string_view version = rest.substr(targetEnd + 1);
  // "PRI * HTTP/2.0" opens the preface of an HTTP/2 connection.
  return version == "HTTP/1.0" || version == "HTTP/1.1" || version == "HTTP/2.0";
}

Expected<StreamEnd> serveStream(int inFd, FdWriter& out, const LineHandler& handler, bool refuseHttp, bool connection,
                                uint64_t replyTimeoutMs, Clock& clock) {
  stdio::LineReader reader(inFd);
  if (connection) reader.acknowledgeEachRead();
  StringWriter reply;
  bool first = true;
  // Each reply goes out in one piece, in one write when the system takes it.
  // A reply being written when a signal comes is still written whole; each
  // has the time-out to itself.
  auto send = [&]() -> Status {
    Status written;
    if (replyTimeoutMs != 0) {
      written = net::sendAllWithin(out.fd(), reply.str(), replyTimeoutMs, clock);
    } else {
      written = out.writeAll(reply.str());
      if (written) written = out.flush();
    }
    reply.clear();
    return written;
  };
  for (;;) {
    // Once interrupted no new request is started, also when more have
    // arrived already.
    if (signals::interrupted()) return fail(Error::Interrupted);
    Expected<std::optional<std::string>> line = std::optional<std::string>();
    if (first && refuseHttp) {
      // The request line of HTTP is told by its first line's head, so one
      // that ends in a lone carriage return is refused without waiting for
      // a line feed that may never come.
      auto head = reader.peekLineHead();
      if (head && isHttpRequestLine(*head)) return StreamEnd::refused;
      if (head) {
        line = reader.readLine();
      } else {
        line = fail(head.error());
      }
    } else {
      line = reader.readLine();
    }
    if (!line && line.error() == Error::Interrupted) return fail(Error::Interrupted);
    if (!line) {
      // An over-long line has been dropped up to its line feed and reading
      // goes on; any other failure is answered once and ends the stream.
      bool tooLong = line.error() == Error::StreamTooLong;
      Error reported = tooLong ? Error::StreamTooLong : Error::ReadFailed;
      VYX_TRY(json_rpc_protocol::writeErrorWithPublicCode(reply, nullptr, json_rpc_protocol::kParseError,
                                                          errorName(reported), std::nullopt));
      if (Status sent = send(); !sent) {
        if (connection) return StreamEnd::writeFailed;
        return fail(sent.error());
      }
      if (!tooLong) return StreamEnd::readFailed;
      first = false;
      continue;
    }
    if (!*line) return StreamEnd::endOfInput;
    first = false;
    std::string_view request = text::trimBlanks(**line);
    if (request.empty()) continue;
    // The protocol handlers answer a request that runs out of memory with
    // that error; what runs out before they know the request (its parse)
    // is answered here, without an id.
    Status handled = memory::outOfMemoryAsError([&] { return handler(request, reply); });
    if (!handled && handled.error() == Error::OutOfMemory) {
      reply.clear();
      handled = json_rpc_protocol::writeFailure(reply, nullptr, Error::OutOfMemory);
    }
    if (!handled) {
      // The reply that was complete before the failure still goes out.
      if (!reply.str().empty()) (void)send();
      return fail(handled.error());
    }
    if (Status sent = send(); !sent) {
      if (connection) return StreamEnd::writeFailed;
      return fail(sent.error());
    }
  }
}

Status serveTcp(net::Listener& listener, const LineHandler& handler, uint64_t replyTimeoutMs, Clock& clock) {
  for (;;) {
    VYX_TRY_ASSIGN(auto connection, listener.accept());
    // A client that goes away, however it does, or stops reading its
    // replies, ends its own connection only; the session and its trace carry
    // over to the next one.
    FdWriter out(connection.get());
    VYX_TRY(serveStream(connection.get(), out, handler, true, true, replyTimeoutMs, clock));
  }
}

}  // namespace vyx::transport
