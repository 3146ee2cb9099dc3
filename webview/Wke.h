// The embedded web engine's calls, over WebKitGTK 4.1: initialise and shut
// down, make and destroy views, load a URL, title callbacks, and global
// script functions bound with jsBindFunction (a page calls them as ordinary
// functions: `msgBox("text", "caption")`).
//
// A view shows the page it was asked to load (wkeLoadURL) and nothing else:
// every navigation, response and download passes the rules of
// webview/NavigationPolicy.h. A page the player clicks to goes to the
// owner's open-in-browser callback instead of the view; downloads are
// cancelled; bound functions answer only the own page's top frame.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wke {

struct WebView;
using wkeWebView = WebView*;

// A script call's arguments, as strings.
struct jsExecStateData {
    std::vector<std::wstring> args;
};
using jsExecState = jsExecStateData*;
using jsValue = long long;  // only "undefined" is ever returned
using jsNativeFunction = jsValue (*)(jsExecState es);

// gtk_init_check for a process that embeds web views, called before any
// thread starts: this process then draws without OpenGL. GDK's GL probe is switched off and the
// EGL loader finds no vendor here, so neither maps Mesa's drivers (about
// 50 MiB of LLVM and swrast). Views run with hardware acceleration off: the
// web process draws the page and hands it over in shared memory. The
// environment is put back at once, so the engine's own processes start with
// it as the player set it.
bool wkeInitGtkWithoutOpenGL(int* argc, char*** argv);

bool wkeInit();
void wkeShutdown();
bool wkeIsInitialized();

wkeWebView wkeCreateWebView();
void wkeDestroyWebView(wkeWebView view);
// The view's widget (owned by the view; put it in a container to show it).
GtkWidget* wkeGetWidget(wkeWebView view);

void wkeLoadURLW(wkeWebView view, const std::wstring& url);
void wkeLoadURL(wkeWebView view, const std::string& url);
// Ends the web view that serves the view, its web process and, with the last
// view, WebKit's network process (their memory goes with them); the widget
// the owner placed (wkeGetWidget) stays, empty; the next load fills it anew.
void wkeEndWebProcess(wkeWebView view);
bool wkeWebProcessEnded(wkeWebView view);
// A load of the view is under way.
bool wkeIsLoading(wkeWebView view);
// When the view's last load finished (g_get_monotonic_time), 0 before one.
std::int64_t wkeLoadFinishedAt(wkeWebView view);
std::string wkeGetURL(wkeWebView view);
std::string wkeGetTitle(wkeWebView view);
void wkeResize(wkeWebView view, int width, int height);
void wkeFocus(wkeWebView view);
void wkeUnfocus(wkeWebView view);
// Runs script in the page (tests, the page's own helpers).
void wkeRunJS(wkeWebView view, const std::string& script);

using wkeTitleChangedCallback = void (*)(wkeWebView view, void* param, const std::wstring& title);
void wkeOnTitleChanged(wkeWebView view, wkeTitleChangedCallback callback, void* param);
// An address the player clicked to (http, https or a plain mailto:): one
// per press of the player's on the view, and one a second at most, whatever
// the page's script tries in the click's handler (webview/OpeningGate.h);
// the view stays where it is.
using wkeOpenInBrowserCallback = void (*)(wkeWebView view, void* param, const std::string& url);
void wkeOnOpenInBrowser(wkeWebView view, wkeOpenInBrowserCallback callback, void* param);
// What the view refused or could not load, one line for the debug output.
// It holds the page's addresses as they came: escape it before it is shown.
using wkeNoticeCallback = void (*)(wkeWebView view, void* param, const std::string& text);
void wkeOnNotice(wkeWebView view, wkeNoticeCallback callback, void* param);
// The view's own page that cannot be loaded: the view shows a short page
// of its own saying so, once, at the page's address.
void wkeSetLoadFailedText(wkeWebView view, const std::string& html);
// No page to load: the view shows that notice at once, asking no server.
void wkeShowLoadFailedText(wkeWebView view);

// Binds a global script function for every view made from now on.
void jsBindFunction(const char* name, jsNativeFunction function, unsigned argCount);
int jsArgCount(jsExecState es);
// The argument's text; empty for a missing one.
std::wstring jsToStringW(jsExecState es, int index);
jsValue jsUndefined();

}  // namespace wke
