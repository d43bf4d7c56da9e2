#pragma once
// The session of an agent server, the same for the JSON-RPC and the MCP
// server.

#include "base/clock.hpp"
#include "devices/device.hpp"
#include "trace/trace.hpp"

namespace vyx::server {

// What a server session works on: the one device, the optional trace of the
// session and the clock of its waits.
struct Session {
  Device& device;
  TraceWriter* trace = nullptr;
  Clock& clock;
  // Whether the field that the session last tapped, typed into or erased by
  // selector is secret: text typed into the focused field then is too. A
  // failed attempt on a secret field counts (runner::Focus).
  bool focusSecret = false;
};

}  // namespace vyx::server
