#pragma once
// The connection budget: how many connections the server keeps open at once.
//
// Every connection costs a descriptor, and a process that runs out of them can
// accept no one, the display's own page included. So the server keeps its
// connections below the descriptor limit, with room to spare for everything else
// the process opens, and at most kMostConnections: a display serves a handful of
// clients, and a larger number only lets one peer hold more of its memory.
//
// When the budget is reached, a new connection takes the place of one that is not
// being served, in this order:
//   0. a reply on its way out, the one whose bytes last moved longest ago first: a
//      reader that takes nothing would otherwise hold its place (and the board the
//      reply carries) until the send deadline, and a crowd of them every place;
//   1. one whose request has begun and not finished coming (its header, or a body
//      a handler or the drain after a reply waits for), one that has sent nothing
//      since it was accepted, or a refusal being held out its delay: the one that
//      began longest ago first. A real client sends its request at once, so the
//      oldest of these is the slowest;
//   2. one idle between two requests, the one idle longest first (its client only
//      reconnects).
// Within each, a connection of the address that holds the most connections goes
// first: a flood comes from few addresses with many connections each, and an
// assistant pushes on one or two.
// The connection accepted just before is never chosen: a flood of new connections
// must not push out the one that came before it, which has had no time to send
// anything. Connections that are being served (a handler at work, an event stream)
// are never closed to make room; a new connection that finds nothing to replace is
// closed at once. Requests without the token hold no place a request with it needs:
// they are refused at once, or held reclaimable, and their bodies are not read.
//
// The display's own page keeps a way in: connections from this computer's loopback
// addresses (the page the program opens is http://127.0.0.1:PORT/) may use the last
// kLoopbackReserve places of the budget, which connections from the network cannot
// take.

#include <cstddef>
#include <optional>

namespace corvelanter::http {

// A display with its page, an assistant and a few browsers uses a few dozen.
inline constexpr std::size_t kMostConnections = 1024;
// Descriptors left for everything but connections: standard streams, the event
// loop's own, listeners, and a connection accepted while another is being closed.
inline constexpr std::size_t kSpareDescriptors = 64;
// Places only the display computer itself may use: a page, its few requests in
// parallel, and room for a second page.
inline constexpr std::size_t kLoopbackReserve = 16;
// The smallest budget that still serves a display at all.
inline constexpr std::size_t kFewestConnections = kLoopbackReserve + 16;

// The budget for a descriptor limit (none: the system sets no limit on sockets)
// and a limit asked for in the settings (0: none asked for).
inline std::size_t connectionBudget(std::optional<std::size_t> descriptorLimit, std::size_t asked) {
  std::size_t budget = asked != 0 ? asked : kMostConnections;
  if (descriptorLimit) {
    const std::size_t room = *descriptorLimit > kSpareDescriptors ? *descriptorLimit - kSpareDescriptors : 0;
    if (room < budget) budget = room;
  }
  return budget < kFewestConnections ? kFewestConnections : budget;
}

}  // namespace corvelanter::http
