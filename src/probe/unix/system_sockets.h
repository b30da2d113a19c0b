#pragma once

// Berkeley sockets headers, for lookup.cpp, the part of the probe that reads
// the same on every sockets interface.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
