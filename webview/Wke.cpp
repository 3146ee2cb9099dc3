#include "webview/Wke.h"

#include <dlfcn.h>
#include <jsc/jsc.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/TextConversion.h"
#include "webview/NavigationPolicy.h"
#include "webview/OpeningGate.h"

namespace wke {

struct WebView {
    // What the owner places: it holds the web view while there is one.
    GtkWidget* holder = nullptr;
    WebKitWebView* widget = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebContext* context = nullptr;
    wkeTitleChangedCallback titleChanged = nullptr;
    void* titleParam = nullptr;
    wkeOpenInBrowserCallback openInBrowser = nullptr;
    void* openParam = nullptr;
    wkeNoticeCallback notice = nullptr;
    void* noticeParam = nullptr;
    std::string failedText;
    std::vector<gulong> contentHandlers;
    gulong downloadHandler = 0;
    // The page the owner asked for, and the document the main frame shows.
    std::string ownUrl;
    std::string committedUrl;
    // The owner asked for a load the main frame has not started yet, and
    // the main frame's load under way is the owner's.
    bool ownerLoadAsked = false;
    bool ownMainLoad = false;
    // The notice in place of a page that did not load is shown once per own load.
    bool failureShown = false;
    // Known only to the script put into the view's top frame: a message
    // without it comes from another frame.
    std::string scriptToken;
    // The player's presses on the view, and what they let go to the browser.
    ferrovane::web::COpeningGate openings;
    // No web view (and so no web process) serves the view: the next load
    // makes one.
    bool processEnded = true;
    // When the last load finished (monotonic microseconds): how long the
    // page took to come back is measured from the program's own clock.
    std::int64_t loadFinishedAt = 0;
};

namespace {

struct Binding {
    jsNativeFunction function = nullptr;
    unsigned argCount = 0;
};

bool g_initialized = false;
std::map<std::string, Binding>& Bindings() {
    static std::map<std::string, Binding> bindings;
    return bindings;
}

void Notice(WebView* view, const std::string& text) {
    if (view->notice) view->notice(view, view->noticeParam, text);
}

std::string RandomToken() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 0xf];
    }
    return token;
}

// The bound function as the top frame sees it: every argument travels as
// text, with the view's token, which only this closure holds. The message
// handler itself is visible to every frame of the page.
std::string BindingScript(const std::string& name, const std::string& token) {
    return "(function() { var handler = window.webkit.messageHandlers." + name +
           "; var send = handler.postMessage.bind(handler); var token = '" + token + "'; window." +
           name +
           " = function() { var args = []; for (var i = 0; i < arguments.length; i++) "
           "args[i] = arguments[i] === undefined || arguments[i] === null ? '' : "
           "String(arguments[i]); send({token: token, args: args}); }; })();";
}

struct ScriptHandler {
    WebView* view;
    std::string name;
};

// The text of a string property of a script object; nothing for another type.
std::optional<std::string> StringProperty(JSCValue* object, const char* name) {
    JSCValue* property = jsc_value_object_get_property(object, name);
    std::optional<std::string> text;
    if (jsc_value_is_string(property)) {
        gchar* value = jsc_value_to_string(property);
        text = value ? value : "";
        g_free(value);
    }
    g_object_unref(property);
    return text;
}

std::vector<std::wstring> Arguments(JSCValue* message) {
    std::vector<std::wstring> args;
    JSCValue* list = jsc_value_object_get_property(message, "args");
    if (jsc_value_is_array(list)) {
        JSCValue* length = jsc_value_object_get_property(list, "length");
        const int count = jsc_value_to_int32(length);
        g_object_unref(length);
        for (int i = 0; i < count && i < 64; ++i) {
            JSCValue* item = jsc_value_object_get_property_at_index(list, static_cast<guint>(i));
            gchar* text = jsc_value_to_string(item);
            args.push_back(platform::Utf8ToWide(text ? text : ""));
            g_free(text);
            g_object_unref(item);
        }
    }
    g_object_unref(list);
    return args;
}

// Answered only for the view's own page in its top frame: the token shows
// the top frame, the address of the document it shows the page's origin.
void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    const auto* handler = static_cast<const ScriptHandler*>(data);
    WebView* view = handler->view;
    auto it = Bindings().find(handler->name);
    if (it == Bindings().end()) return;
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_object(message) || StringProperty(message, "token") != view->scriptToken) {
        Notice(view, "web view: " + handler->name + " from another frame is not answered");
        return;
    }
    if (!ferrovane::web::SameOrigin(view->committedUrl, view->ownUrl)) {
        Notice(view,
               "web view: " + handler->name + " from " + view->committedUrl + " is not answered");
        return;
    }
    jsExecStateData state;
    state.args = Arguments(message);
    it->second.function(&state);
}

// The engine's answer for a verdict (no decision to answer for a window the
// page opens); an address for the browser goes to the owner.
void Carry(WebView* view, WebKitPolicyDecision* decision, ferrovane::web::Verdict verdict,
           const std::string& address, const char* what) {
    using ferrovane::web::Verdict;
    if (verdict == Verdict::AllowInView) {
        if (decision) webkit_policy_decision_use(decision);
        return;
    }
    if (decision) webkit_policy_decision_ignore(decision);
    const std::string line = std::string("web view: ") + what + " " + address;
    switch (verdict) {
        case Verdict::OpenInBrowser:
            if (!view->openings.TakeOpening(ferrovane::web::COpeningGate::Clock::now())) {
                Notice(view, line + " is not opened: one address per press, one a second");
                return;
            }
            Notice(view, line + " opens in the browser");
            if (view->openInBrowser) view->openInBrowser(view, view->openParam, address);
            return;
        case Verdict::Ignore:
            Notice(view, line + " is not followed");
            return;
        case Verdict::Cancel:
            Notice(view, line + " is not downloaded");
            return;
        case Verdict::AllowInView:
            return;
    }
}

ferrovane::web::NavigationType TypeOf(WebKitNavigationType type) {
    using ferrovane::web::NavigationType;
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            return NavigationType::LinkClicked;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
            return NavigationType::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
            return NavigationType::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            return NavigationType::Reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return NavigationType::FormResubmitted;
        case WEBKIT_NAVIGATION_TYPE_OTHER:
            break;
    }
    return NavigationType::Other;
}

void DecideNavigation(WebView* view, WebKitPolicyDecision* decision, WebKitNavigationAction* action,
                      bool newWindow) {
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri ? uri : "";
    const std::string current = wkeGetURL(view);
    ferrovane::web::Navigation navigation;
    navigation.address = address;
    navigation.type = TypeOf(webkit_navigation_action_get_navigation_type(action));
    navigation.frame =
        newWindow ? ferrovane::web::FrameScope::NewWindow : ferrovane::web::FrameScope::Unknown;
    navigation.userGesture = webkit_navigation_action_is_user_gesture(action);
    navigation.redirect = webkit_navigation_action_is_redirect(action);
    Carry(view, decision, ferrovane::web::DecideNavigation(navigation, {view->ownUrl, current}),
          address, newWindow ? "new window for" : "navigation to");
}

WebKitNavigationAction* ActionOf(WebKitPolicyDecision* decision) {
    return webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
}

// window.open asks for a view of its own: none is made; in a click its
// address goes to the browser like a link's.
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    DecideNavigation(static_cast<WebView*>(data), nullptr, action, true);
    return nullptr;
}

void DecideResponse(WebView* view, WebKitPolicyDecision* decision) {
    auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* answer = webkit_response_policy_decision_get_response(responseDecision);
    const gchar* uri = webkit_uri_response_get_uri(answer);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(answer);
    const char* disposition =
        headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    const std::string address = uri ? uri : "";
    ferrovane::web::Response response;
    response.address = address;
    response.mainFrameDocument =
        webkit_response_policy_decision_is_main_frame_main_resource(responseDecision);
    response.ownerLoad = view->ownMainLoad;
    response.displayable = webkit_response_policy_decision_is_mime_type_supported(responseDecision);
    response.contentDisposition = disposition ? disposition : "";
    Carry(view, decision,
          ferrovane::web::DecideResponse(response, {view->ownUrl, view->committedUrl}), address,
          "response from");
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
    auto* view = static_cast<WebView*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            DecideNavigation(view, decision, ActionOf(decision), false);
            break;
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            DecideNavigation(view, decision, ActionOf(decision), true);
            break;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            DecideResponse(view, decision);
            break;
        default:
            webkit_policy_decision_ignore(decision);
            break;
    }
    return TRUE;
}

// Only the main frame's loads show here: the one that starts now is the
// owner's when the owner asked for one (the page's own moves name no
// address here yet, so the rules see them at their response).
void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<WebView*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        view->ownMainLoad = view->ownerLoadAsked;
        view->ownerLoadAsked = false;
    } else if (event == WEBKIT_LOAD_COMMITTED) {
        view->committedUrl = wkeGetURL(view);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        view->loadFinishedAt = g_get_monotonic_time();
    }
}

// The last guard: whatever a page starts as a download is stopped before
// anything is written.
void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* view = static_cast<WebView*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    webkit_download_cancel(download);
    if (webkit_download_get_web_view(download) == view->widget)
        Notice(view, std::string("web view: download of ") + (uri ? uri : "") + " cancelled");
}

// Only what the toolkit read from the player's devices counts: an event
// another program sent to the window (XSendEvent) is marked and ignored.
gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& openings = static_cast<WebView*>(data)->openings;
    if (event->send_event) return FALSE;
    const auto now = ferrovane::web::COpeningGate::Clock::now();
    if (event->type == GDK_BUTTON_PRESS) openings.Pressed(now);
    if (event->type == GDK_BUTTON_RELEASE) openings.Released(now);
    return FALSE;  // the view handles it as ever
}

// Return and space activate a focused link or button as a click does.
bool ActivatesLikeAClick(guint key) {
    return key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter ||
           key == GDK_KEY_space || key == GDK_KEY_KP_Space;
}

gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto& openings = static_cast<WebView*>(data)->openings;
    if (event->send_event || !ActivatesLikeAClick(event->keyval)) return FALSE;
    const auto now = ferrovane::web::COpeningGate::Clock::now();
    if (event->type == GDK_KEY_PRESS) openings.Pressed(now);
    if (event->type == GDK_KEY_RELEASE) openings.Released(now);
    return FALSE;
}

void OnTitle(GObject*, GParamSpec*, gpointer data) {
    auto* view = static_cast<WebView*>(data);
    if (view->titleChanged)
        view->titleChanged(view, view->titleParam, platform::Utf8ToWide(wkeGetTitle(view)));
}

// A load the rules refused ends here, with the page as it was; the view's
// own page that does not load is replaced by the notice, once, at its own
// address (so the notice is the view's own page too).
gboolean OnLoadFailed(WebKitWebView* widget, WebKitLoadEvent, gchar* uri, GError* error,
                      gpointer data) {
    auto* view = static_cast<WebView*>(data);
    Notice(view, std::string("web view: ") + (uri ? uri : "") +
                     " cannot be loaded: " + (error ? error->message : "?"));
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return TRUE;
    if (!view->ownMainLoad || view->failedText.empty() || view->failureShown) return TRUE;
    view->failureShown = true;
    view->ownerLoadAsked = true;
    webkit_web_view_load_alternate_html(widget, view->failedText.c_str(), view->ownUrl.c_str(),
                                        nullptr);
    return TRUE;
}

void FreeScriptHandler(gpointer data, GClosure*) { delete static_cast<ScriptHandler*>(data); }

// Sets a variable for the length of a scope, then restores what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// JavaScriptCore reads its options from JSC_* variables, once per process.
// The publisher's page runs little script: the interpreter serves it, and
// the web process saves the JIT's compiled code and thunks (about 2 MiB).
constexpr const char* kWebProcessJit = "0";

// libglvnd reads its vendor list once, at the first EGL call; asking for the
// client extensions is such a call and needs no display.
void LoadNoEglVendor() {
    ScopedEnvironment vendors("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!egl) return;
    constexpr int kEglExtensions = 0x3055;
    using QueryString = const char* (*)(void* display, int name);
    if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString")))
        query(nullptr, kEglExtensions);
    // Stays loaded: the cached empty vendor list is the point.
}

}  // namespace

bool wkeInitGtkWithoutOpenGL(int* argc, char*** argv) {
    LoadNoEglVendor();
    ScopedEnvironment noGdkGl("GDK_GL", "disable");  // read once, in gtk_init
    return gtk_init_check(argc, argv);
}

bool wkeInit() {
    g_initialized = true;
    return true;
}

void wkeShutdown() {
    Bindings().clear();
    g_initialized = false;
}

bool wkeIsInitialized() { return g_initialized; }

namespace {

// The views' one context, for one small page: the document viewer's cache
// model (no back-forward cache, small memory caches). One context, one web
// process. (Memory-pressure settings were tried and left out: they moved no
// figure of the idle page and would have the web process, whose resident
// size is mostly WebKit's own libraries, clean its caches over and over.)
// It lives while a web view does: with the last one WebKit ends its network
// process too.
WebKitWebContext* g_context = nullptr;
int g_contextUsers = 0;

WebKitWebContext* AcquireContext() {
    if (!g_context) {
        g_context = webkit_web_context_new();
        webkit_web_context_set_cache_model(g_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    }
    ++g_contextUsers;
    return g_context;
}

void ReleaseContext() {
    if (--g_contextUsers > 0) return;
    g_clear_object(&g_context);
}

// A web view in the holder, with the view's handlers.
void MakeWidget(WebView* view) {
    view->context = WEBKIT_WEB_CONTEXT(g_object_ref(AcquireContext()));
    view->widget = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", view->context,
                                                "user-content-manager", view->content, nullptr));
    g_object_ref_sink(view->widget);
    WebKitSettings* settings = webkit_web_view_get_settings(view->widget);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view->widget, "notify::title", G_CALLBACK(OnTitle), view);
    g_signal_connect(view->widget, "decide-policy", G_CALLBACK(OnDecidePolicy), view);
    g_signal_connect(view->widget, "create", G_CALLBACK(OnCreate), view);
    g_signal_connect(view->widget, "load-changed", G_CALLBACK(OnLoadChanged), view);
    g_signal_connect(view->widget, "load-failed", G_CALLBACK(OnLoadFailed), view);
    g_signal_connect(view->widget, "button-press-event", G_CALLBACK(OnButton), view);
    g_signal_connect(view->widget, "button-release-event", G_CALLBACK(OnButton), view);
    g_signal_connect(view->widget, "key-press-event", G_CALLBACK(OnKey), view);
    g_signal_connect(view->widget, "key-release-event", G_CALLBACK(OnKey), view);
    view->downloadHandler =
        g_signal_connect(view->context, "download-started", G_CALLBACK(OnDownloadStarted), view);
    gtk_box_pack_start(GTK_BOX(view->holder), GTK_WIDGET(view->widget), TRUE, TRUE, 0);
    gtk_widget_show(GTK_WIDGET(view->widget));
}

// The libraries only a web view runs, in this process: their resident pages
// are the larger part of what stays once no view is left.
bool OnlyForWebViews(const char* path) {
    for (const char* name : {"/libwebkit2gtk-", "/libjavascriptcoregtk-", "/libflite"})
        if (std::strstr(path, name)) return true;
    return false;
}

// Their read-only pages go back to the system (Linux's MADV_PAGEOUT: clean
// file pages, read again from the file when a new view needs them).
void PageOutWebLibraries() {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0;
        char mode[5] = {};
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &start, &end, mode, &pathAt) < 3 ||
            pathAt <= 0 || mode[1] == 'w' || !OnlyForWebViews(line + pathAt))
            continue;
        madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
    }
    std::fclose(maps);
}

// What the web view held goes back to the system once WebKit has let it go
// (some of it only after its processes answered): glibc keeps a freed heap,
// and the engine's libraries stay resident. Not while a view is back.
gboolean GiveBackFreedMemory(gpointer) {
    malloc_trim(0);
    if (g_contextUsers == 0) PageOutWebLibraries();
    return G_SOURCE_REMOVE;
}

// The web view goes, and with it its web process (and WebKit's network
// process once no view is left); the holder stays where the owner put it.
void DropWidget(WebView* view) {
    if (!view->widget) return;
    g_signal_handlers_disconnect_by_data(view->widget, view);
    g_signal_handler_disconnect(view->context, view->downloadHandler);
    gtk_container_remove(GTK_CONTAINER(view->holder), GTK_WIDGET(view->widget));
    gtk_widget_destroy(GTK_WIDGET(view->widget));
    g_clear_object(&view->widget);
    g_clear_object(&view->context);
    ReleaseContext();
    g_timeout_add_seconds(2, GiveBackFreedMemory, nullptr);
}

}  // namespace

wkeWebView wkeCreateWebView() {
    auto view = std::make_unique<WebView>();
    view->content = webkit_user_content_manager_new();
    view->scriptToken = RandomToken();
    for (const auto& [name, binding] : Bindings()) {
        const std::string signal = "script-message-received::" + name;
        view->contentHandlers.push_back(g_signal_connect_data(
            view->content, signal.c_str(), G_CALLBACK(OnScriptMessage),
            new ScriptHandler{view.get(), name}, FreeScriptHandler, GConnectFlags(0)));
        webkit_user_content_manager_register_script_message_handler(view->content, name.c_str());
        WebKitUserScript* script = webkit_user_script_new(
            BindingScript(name, view->scriptToken).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(view->content, script);
        webkit_user_script_unref(script);
    }
    view->holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_ref_sink(view->holder);
    // The web view itself comes with the first load: WebKit starts its
    // network process with the view, and a start into the tray loads nothing.
    return view.release();
}

void wkeDestroyWebView(wkeWebView view) {
    if (!view) return;
    DropWidget(view);
    for (gulong handler : view->contentHandlers)
        g_signal_handler_disconnect(view->content, handler);
    if (GtkWidget* parent = gtk_widget_get_parent(view->holder))
        gtk_container_remove(GTK_CONTAINER(parent), view->holder);
    gtk_widget_destroy(view->holder);
    g_object_unref(view->holder);
    g_object_unref(view->content);
    delete view;
}

GtkWidget* wkeGetWidget(wkeWebView view) { return view ? view->holder : nullptr; }

void wkeLoadURLW(wkeWebView view, const std::wstring& url) {
    wkeLoadURL(view, platform::WideToUtf8(url));
}

void wkeLoadURL(wkeWebView view, const std::string& url) {
    if (!view) return;
    view->ownUrl = url;
    view->failureShown = false;
    view->ownerLoadAsked = true;
    // The view (and with it WebKit's network process) first: the web process
    // starts at the first load after none served the view and takes its
    // environment from here; nothing else started meanwhile sees the
    // variable. Loads into a running process leave the environment alone
    // (other threads read it).
    if (!view->widget) MakeWidget(view);
    std::optional<ScopedEnvironment> interpreterOnly;
    if (std::exchange(view->processEnded, false))
        interpreterOnly.emplace("JSC_useJIT", kWebProcessJit);
    webkit_web_view_load_uri(view->widget, url.c_str());
}

void wkeEndWebProcess(wkeWebView view) {
    if (!view || view->processEnded) return;
    view->processEnded = true;
    view->ownerLoadAsked = false;
    view->ownMainLoad = false;
    view->committedUrl.clear();
    DropWidget(view);
}

bool wkeWebProcessEnded(wkeWebView view) { return !view || view->processEnded; }

bool wkeIsLoading(wkeWebView view) {
    return view && view->widget && webkit_web_view_is_loading(view->widget);
}

std::int64_t wkeLoadFinishedAt(wkeWebView view) { return view ? view->loadFinishedAt : 0; }

std::string wkeGetURL(wkeWebView view) {
    const gchar* uri = view && view->widget ? webkit_web_view_get_uri(view->widget) : nullptr;
    return uri ? uri : "";
}

std::string wkeGetTitle(wkeWebView view) {
    const gchar* title = view && view->widget ? webkit_web_view_get_title(view->widget) : nullptr;
    return title ? title : "";
}

void wkeResize(wkeWebView view, int width, int height) {
    if (view) gtk_widget_set_size_request(view->holder, width, height);
}

void wkeFocus(wkeWebView view) {
    if (view && view->widget) gtk_widget_grab_focus(GTK_WIDGET(view->widget));
}

void wkeUnfocus(wkeWebView) {}

void wkeRunJS(wkeWebView view, const std::string& script) {
    if (view && view->widget)
        webkit_web_view_evaluate_javascript(view->widget, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
}

void wkeOnTitleChanged(wkeWebView view, wkeTitleChangedCallback callback, void* param) {
    if (!view) return;
    view->titleChanged = callback;
    view->titleParam = param;
}

void wkeOnOpenInBrowser(wkeWebView view, wkeOpenInBrowserCallback callback, void* param) {
    if (!view) return;
    view->openInBrowser = callback;
    view->openParam = param;
}

void wkeOnNotice(wkeWebView view, wkeNoticeCallback callback, void* param) {
    if (!view) return;
    view->notice = callback;
    view->noticeParam = param;
}

void wkeSetLoadFailedText(wkeWebView view, const std::string& html) {
    if (view) view->failedText = html;
}

void wkeShowLoadFailedText(wkeWebView view) {
    if (!view) return;
    view->ownUrl = "about:blank";
    view->failureShown = true;
    view->ownerLoadAsked = true;
    if (!view->widget) MakeWidget(view);
    std::optional<ScopedEnvironment> interpreterOnly;
    if (std::exchange(view->processEnded, false))
        interpreterOnly.emplace("JSC_useJIT", kWebProcessJit);
    webkit_web_view_load_alternate_html(view->widget, view->failedText.c_str(), "about:blank",
                                        nullptr);
}

void jsBindFunction(const char* name, jsNativeFunction function, unsigned argCount) {
    if (!name || !*name || !function) return;
    Bindings()[name] = Binding{function, argCount};
}

int jsArgCount(jsExecState es) { return es ? static_cast<int>(es->args.size()) : 0; }

std::wstring jsToStringW(jsExecState es, int index) {
    if (!es || index < 0 || index >= static_cast<int>(es->args.size())) return {};
    return es->args[static_cast<std::size_t>(index)];
}

jsValue jsUndefined() { return 0; }

}  // namespace wke
