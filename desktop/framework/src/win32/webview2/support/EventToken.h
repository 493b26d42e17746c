#pragma once
// WebView2.h is MIDL output written for MSVC's SDK, which spells this header "EventToken.h";
// mingw-w64 ships the same declarations (EventRegistrationToken) as <eventtoken.h>, and
// Linux file names are case-sensitive.
#include <eventtoken.h>
