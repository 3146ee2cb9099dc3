// What the embedded page may make the view do, decided without the web
// engine: the view stays on its own page; a page the player clicks to
// leaves the view and opens in the player's browser, once; a page's script
// alone moves nothing; nothing is downloaded. The web engine's glue
// (Wke.cpp) asks these functions and only carries out the answer.
#pragma once

#include <string>
#include <string_view>

namespace ferrovane::web {

enum class NavigationType {
    LinkClicked,
    FormSubmitted,
    BackForward,
    Reload,
    FormResubmitted,
    Other
};

// Which frame a navigation would load. The engine does not say for the
// policy decision of a navigation (Unknown): the main frame's rule is then
// applied to its response (DecideResponse).
enum class FrameScope { Main, Sub, Unknown, NewWindow };

struct Navigation {
    std::string_view address;
    NavigationType type = NavigationType::Other;
    FrameScope frame = FrameScope::Unknown;
    bool userGesture = false;  // a click or a key of the player's started it
    bool redirect = false;     // a server's redirect of a navigation let through
};

// The view's own addresses: the page it was asked to show and the document
// it shows now (empty before the first).
struct ViewAddresses {
    std::string_view start;
    std::string_view current;
};

enum class Verdict {
    AllowInView,    // load it in the view
    Ignore,         // drop it; the view stays as it is
    OpenInBrowser,  // drop it and hand the address to the player's browser
    Cancel,         // a download: stopped, nothing written
};

Verdict DecideNavigation(const Navigation& navigation, const ViewAddresses& view);

// A response the view received, before it is shown.
struct Response {
    std::string_view address;             // after redirects
    bool mainFrameDocument = false;       // the main frame's document, not an iframe's
    bool ownerLoad = false;               // of the load the view's owner started, not the page
    bool displayable = true;              // a MIME type the view can show
    std::string_view contentDisposition;  // the header's value, empty when absent
    bool startedByClick = false;
};

// A download is cancelled; the main frame shows the owner's load (and its
// redirects) and otherwise only what the main frame's navigation rule allows.
Verdict DecideResponse(const Response& response, const ViewAddresses& view);

// http(s) with a host, or a plain "mailto:" address (no query, nothing but
// the address): what the player's browser is given.
bool MayOpenInBrowser(std::string_view address);
// http(s) with a host, or "about:srcdoc" (an iframe's inline document).
bool LoadableInView(std::string_view address);
// Equal but for the fragment ("#..."): a move within one document.
bool SameDocument(std::string_view a, std::string_view b);
// "scheme://host:port", lower case, the default port made explicit; empty
// for an address without one (not http or https).
std::string OriginOf(std::string_view address);
bool SameOrigin(std::string_view a, std::string_view b);
// "attachment" (any case, parameters after ';'): the server asks for a download.
bool IsAttachment(std::string_view contentDisposition);

}  // namespace ferrovane::web
