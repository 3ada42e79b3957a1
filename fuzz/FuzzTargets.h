#pragma once
// Fuzz targets over the inputs the remote subsystem takes from the network.
// Each returns 0 and aborts when one of its invariants breaks. They are built
// into libFuzzer executables with -DVORLA_FUZZ=ON (clang), and the corpora in
// tests/fuzz/corpus/<target>/ are replayed through them by the tests on every run.

#include <cstddef>
#include <cstdint>

namespace Fuzz {
int httpRequest(const uint8_t* data, size_t size);   // request parser and routing
int screenOpen(const uint8_t* data, size_t size);    // sealed boxes
int controlEvent(const uint8_t* data, size_t size);  // screen input events
int relayRequest(const uint8_t* data, size_t size);  // relay API requests
int relayFrames(const uint8_t* data, size_t size);   // the relay's WebSocket frames
int relayServer(const uint8_t* data, size_t size);   // vorla-relay's request heads and client frames
}  // namespace Fuzz
