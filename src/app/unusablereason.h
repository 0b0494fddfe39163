#pragma once

#include <exchange/reply.h>

#include <string>

// Why a reply gives no offset, in a few ASCII words for monitoring front ends
// that show nothing else: "KoD RATE", "leap indicator 3, stratum 16",
// "root distance 20 s", "zero transmit time". Empty for a usable reply.
std::string UnusableReason(const Reply &reply);
