#pragma once

// Windows Sockets 2 headers, for lookup.cpp, the part of the probe that reads
// the same on every sockets interface.

#include <winsock2.h>
#include <ws2tcpip.h>
