// The Windows system headers, always in this order: winsock2.h must come before windows.h (or
// windows.h pulls in the old winsock.h and the two clash), and the later ones need the types of
// the first three. Every Windows source includes this instead of any of them directly.
// Included by Windows sources only.
#pragma once

#ifndef _WIN32
#error "core/windows_headers.h is for Windows builds only"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

// The include formatter sorts includes alphabetically, which would break the order.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <windns.h>
#include <bcrypt.h>
#include <shellapi.h>
// clang-format on
