#pragma once
// The app's own origin on Windows. WebView2 cannot serve a custom scheme as a secure origin,
// so the pages are served over plain http from a host of the app's own, which the backend
// answers itself: no request to it reaches the network. Free of Windows headers, so the
// platform-free tests of the bridge's address checks can use it.
#include <string_view>

namespace lumora::fw::win32 {

inline constexpr std::string_view kWebView2AppOrigin = "http://lumora.localhost";

}  // namespace lumora::fw::win32
