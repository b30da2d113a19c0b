#pragma once

// Windows Sockets 2 headers, for the parts of the probe that read the same on
// every sockets interface.

#include <winsock2.h>
#include <ws2tcpip.h>
