#pragma once
// The little the service asks of a connected socket beyond what the HTTP server does with it.
#include <chrono>
#include <cstdint>

namespace plat {

// A native socket handle, passed down so that long-running work can watch its client.
using socketHandle = std::intptr_t;

// Whether the peer of a connected socket has closed its side. Never blocks.
bool peerClosed(socketHandle sock);

// Waits until the socket has something to read (data, the end of the stream or a fault) or
// `timeout` passes; false only when the time ran out.
bool waitReadable(socketHandle sock, std::chrono::milliseconds timeout);

// Waits until the socket can take more bytes (or has failed) or `timeout` passes; false only
// when the time ran out.
bool waitWritable(socketHandle sock, std::chrono::milliseconds timeout);

}  // namespace plat
