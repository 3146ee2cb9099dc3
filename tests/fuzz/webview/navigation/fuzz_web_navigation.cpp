// The navigation rules on any input: byte 0 the navigation's type (bits
// 0-2), frame (3-4), click (5), redirect (6) and whether the response is
// displayable (7); then the address, the start address, the current
// address and a Content-Disposition, separated by '\n'. What must hold
// whatever the page does: nothing reaches the browser without a click or
// from a redirect, only http(s) and a plain mail address reach it, only
// http(s) and srcdoc load in the view, the main frame shows the view's own
// page only, and a download is never let through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webview/NavigationPolicy.h"

namespace {

std::string_view NextField(std::string_view& rest) {
    const std::size_t end = rest.find('\n');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return field;
}

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ferrovane::web;
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view address = NextField(rest);
    const std::string_view start = NextField(rest);
    const std::string_view current = NextField(rest);
    const std::string_view disposition = NextField(rest);

    Navigation navigation;
    navigation.address = address;
    navigation.type = static_cast<NavigationType>((flags & 7) % 6);
    navigation.frame = static_cast<FrameScope>((flags >> 3) & 3);
    navigation.userGesture = (flags & 0x20) != 0;
    navigation.redirect = (flags & 0x40) != 0;
    const Verdict verdict = DecideNavigation(navigation, {start, current});

    Require(verdict != Verdict::Cancel);
    if (verdict == Verdict::OpenInBrowser) {
        Require(navigation.userGesture && !navigation.redirect);
        Require(MayOpenInBrowser(address));
        Require(address.find_first_of(" \t\r\n\x1b") == std::string_view::npos);
        if (OriginOf(address).empty())  // mail: one address, no query
            Require(address.find('?') == std::string_view::npos);
    }
    if (verdict == Verdict::AllowInView) {
        Require(LoadableInView(address));
        Require(navigation.frame != FrameScope::NewWindow);
        if (navigation.frame == FrameScope::Main && !navigation.redirect)
            Require(SameDocument(address, start) || SameDocument(address, current));
    }

    const std::string origin = OriginOf(address);
    if (!origin.empty()) Require(OriginOf(origin) == origin && SameOrigin(address, origin));
    Require(SameOrigin(address, start) == SameOrigin(start, address));

    Response response;
    response.address = address;
    response.mainFrameDocument = navigation.frame == FrameScope::Main;
    response.ownerLoad = navigation.redirect;
    response.displayable = (flags & 0x80) != 0;
    response.contentDisposition = disposition;
    response.startedByClick = navigation.userGesture;
    const Verdict answer = DecideResponse(response, {start, current});
    if (answer == Verdict::AllowInView) {
        Require(response.displayable && !IsAttachment(disposition));
        if (response.mainFrameDocument && !response.ownerLoad)
            Require(SameDocument(address, start) || SameDocument(address, current));
    }
    if (answer == Verdict::OpenInBrowser) Require(MayOpenInBrowser(address));
    return 0;
}
