#pragma once

// The raw-socket privilege of the machine's link layer. An ordinary user's program may hold
// CAP_NET_RAW as permitted only (a file capability): it is made effective just to open the packet
// socket, and dropped from the effective and permitted sets of the calling thread at once, for
// good, so that nothing else the program does runs with it.

namespace kelvaro {

// True when CAP_NET_RAW is permitted but not effective, and is now made effective.
bool RaiseNetRaw();
// Takes CAP_NET_RAW out of the effective and permitted sets; it cannot come back. False when the
// system refused.
bool DropNetRawForGood();

}  // namespace kelvaro
