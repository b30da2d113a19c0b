#pragma once

// Berkeley sockets headers, for the parts of the probe that read the same on
// every sockets interface.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
