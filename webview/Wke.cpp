#include "webview/Wke.h"

#include <dlfcn.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "platform/DebugOutput.h"
#include "platform/TextConversion.h"

namespace wke {

struct WebView {
    WebKitWebView* widget = nullptr;
    WebKitUserContentManager* content = nullptr;
    wkeTitleChangedCallback titleChanged = nullptr;
    void* titleParam = nullptr;
    wkeURLChangedCallback urlChanged = nullptr;
    void* urlParam = nullptr;
    std::string failedText;
    std::vector<gulong> contentHandlers;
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

// The bound function as the page sees it: every argument travels as text.
std::string BindingScript(const std::string& name) {
    return "window." + name +
           " = function() { var a = []; for (var i = 0; i < arguments.length; i++) "
           "a.push(arguments[i] === undefined || arguments[i] === null ? '' : "
           "String(arguments[i])); window.webkit.messageHandlers." +
           name + ".postMessage(a); };";
}

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    const auto* name = static_cast<const std::string*>(data);
    auto it = Bindings().find(*name);
    if (it == Bindings().end()) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    jsExecStateData state;
    if (jsc_value_is_array(value)) {
        JSCValue* length = jsc_value_object_get_property(value, "length");
        const int count = jsc_value_to_int32(length);
        g_object_unref(length);
        for (int i = 0; i < count && i < 64; ++i) {
            JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
            gchar* text = jsc_value_to_string(item);
            state.args.push_back(platform::Utf8ToWide(text ? text : ""));
            g_free(text);
            g_object_unref(item);
        }
    }
    it->second.function(&state);
}

void OnTitle(GObject*, GParamSpec*, gpointer data) {
    auto* view = static_cast<WebView*>(data);
    if (view->titleChanged)
        view->titleChanged(view, view->titleParam, platform::Utf8ToWide(wkeGetTitle(view)));
}

void OnUri(GObject*, GParamSpec*, gpointer data) {
    auto* view = static_cast<WebView*>(data);
    if (view->urlChanged)
        view->urlChanged(view, view->urlParam, platform::Utf8ToWide(wkeGetURL(view)));
}

gboolean OnLoadFailed(WebKitWebView* widget, WebKitLoadEvent, gchar* uri, GError* error,
                      gpointer data) {
    auto* view = static_cast<WebView*>(data);
    platform::OutputDebugString(std::string("web view: ") + (uri ? uri : "") +
                                " cannot be loaded: " + (error ? error->message : "?"));
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    if (view->failedText.empty()) return FALSE;
    webkit_web_view_load_alternate_html(widget, view->failedText.c_str(), uri, nullptr);
    return TRUE;
}

void FreeName(gpointer data, GClosure*) { delete static_cast<std::string*>(data); }

// Sets a variable for the length of a scope, then restores what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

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

wkeWebView wkeCreateWebView() {
    auto view = std::make_unique<WebView>();
    view->content = webkit_user_content_manager_new();
    for (const auto& [name, binding] : Bindings()) {
        const std::string signal = "script-message-received::" + name;
        view->contentHandlers.push_back(
            g_signal_connect_data(view->content, signal.c_str(), G_CALLBACK(OnScriptMessage),
                                  new std::string(name), FreeName, GConnectFlags(0)));
        webkit_user_content_manager_register_script_message_handler(view->content, name.c_str());
        WebKitUserScript* script = webkit_user_script_new(
            BindingScript(name).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(view->content, script);
        webkit_user_script_unref(script);
    }
    view->widget = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(view->content));
    g_object_ref_sink(view->widget);
    WebKitSettings* settings = webkit_web_view_get_settings(view->widget);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view->widget, "notify::title", G_CALLBACK(OnTitle), view.get());
    g_signal_connect(view->widget, "notify::uri", G_CALLBACK(OnUri), view.get());
    g_signal_connect(view->widget, "load-failed", G_CALLBACK(OnLoadFailed), view.get());
    return view.release();
}

void wkeDestroyWebView(wkeWebView view) {
    if (!view) return;
    g_signal_handlers_disconnect_by_data(view->widget, view);
    for (gulong handler : view->contentHandlers)
        g_signal_handler_disconnect(view->content, handler);
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view->widget)))
        gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view->widget));
    gtk_widget_destroy(GTK_WIDGET(view->widget));
    g_object_unref(view->widget);
    g_object_unref(view->content);
    delete view;
}

GtkWidget* wkeGetWidget(wkeWebView view) { return view ? GTK_WIDGET(view->widget) : nullptr; }

void wkeLoadURLW(wkeWebView view, const std::wstring& url) {
    wkeLoadURL(view, platform::WideToUtf8(url));
}

void wkeLoadURL(wkeWebView view, const std::string& url) {
    if (view) webkit_web_view_load_uri(view->widget, url.c_str());
}

std::string wkeGetURL(wkeWebView view) {
    const gchar* uri = view ? webkit_web_view_get_uri(view->widget) : nullptr;
    return uri ? uri : "";
}

std::string wkeGetTitle(wkeWebView view) {
    const gchar* title = view ? webkit_web_view_get_title(view->widget) : nullptr;
    return title ? title : "";
}

void wkeResize(wkeWebView view, int width, int height) {
    if (view) gtk_widget_set_size_request(GTK_WIDGET(view->widget), width, height);
}

void wkeFocus(wkeWebView view) {
    if (view) gtk_widget_grab_focus(GTK_WIDGET(view->widget));
}

void wkeUnfocus(wkeWebView) {}

void wkeRunJS(wkeWebView view, const std::string& script) {
    if (view)
        webkit_web_view_evaluate_javascript(view->widget, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
}

void wkeOnTitleChanged(wkeWebView view, wkeTitleChangedCallback callback, void* param) {
    if (!view) return;
    view->titleChanged = callback;
    view->titleParam = param;
}

void wkeOnURLChanged(wkeWebView view, wkeURLChangedCallback callback, void* param) {
    if (!view) return;
    view->urlChanged = callback;
    view->urlParam = param;
}

void wkeSetLoadFailedText(wkeWebView view, const std::string& html) {
    if (view) view->failedText = html;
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
