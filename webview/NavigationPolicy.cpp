#include "webview/NavigationPolicy.h"

#include <algorithm>
#include <cstddef>

namespace ferrovane::web {

namespace {

// Longer addresses are refused: no page needs one, a command line has limits.
constexpr std::size_t kMaxAddress = 4096;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Spaces, controls and bytes outside ASCII: the engine sends addresses
// percent-encoded, so one with any of these did not come from it intact.
bool HasOnlyVisibleAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f;
    });
}

// The scheme before ':' (letters, digits, "+-."; a letter first); empty if none.
std::string_view SchemeOf(std::string_view address) {
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0 || !IsAsciiLetter(address[0])) return {};
    const std::string_view scheme = address.substr(0, colon);
    const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return IsAsciiLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
    });
    return valid ? scheme : std::string_view();
}

struct Authority {
    std::string host;  // lower case
    std::string port;  // digits, or empty
};

// The host and port of an http(s) address; nothing for another scheme or
// an address without a host.
bool ParseNetworkAddress(std::string_view address, std::string& scheme, Authority& authority) {
    if (address.empty() || address.size() > kMaxAddress || !HasOnlyVisibleAscii(address))
        return false;
    const std::string_view given = SchemeOf(address);
    if (!EqualsIgnoringCase(given, "http") && !EqualsIgnoringCase(given, "https")) return false;
    std::string_view rest = address.substr(given.size() + 1);
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    std::string_view hostPort = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = hostPort.rfind('@'); at != std::string_view::npos)
        hostPort.remove_prefix(at + 1);
    std::string_view host = hostPort;
    std::string_view port;
    const std::size_t bracket = hostPort.rfind(']');
    const std::size_t colon = hostPort.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = hostPort.substr(0, colon);
        port = hostPort.substr(colon + 1);
        if (!std::all_of(port.begin(), port.end(), IsDigit)) return false;
    }
    if (host.empty()) return false;
    scheme.clear();
    for (char c : given) scheme += Lower(c);
    authority.host.clear();
    for (char c : host) authority.host += Lower(c);
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    authority.port = std::string(port);
    return true;
}

bool IsNetworkAddress(std::string_view address) {
    std::string scheme;
    Authority authority;
    return ParseNetworkAddress(address, scheme, authority);
}

// One address and nothing else: no query ("?attach=..."), no headers, no
// percent escapes a mail program might decode into either.
bool IsPlainMailAddress(std::string_view address) {
    if (address.size() > kMaxAddress || !EqualsIgnoringCase(SchemeOf(address), "mailto"))
        return false;
    const std::string_view mailbox = address.substr(7);
    const std::size_t at = mailbox.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == mailbox.size() ||
        mailbox.find('@', at + 1) != std::string_view::npos)
        return false;
    const auto local = [](char c) {
        return IsAsciiLetter(c) || IsDigit(c) || c == '.' || c == '_' || c == '+' || c == '-';
    };
    const auto domain = [](char c) {
        return IsAsciiLetter(c) || IsDigit(c) || c == '.' || c == '-';
    };
    return std::all_of(mailbox.begin(), mailbox.begin() + static_cast<std::ptrdiff_t>(at), local) &&
           std::all_of(mailbox.begin() + static_cast<std::ptrdiff_t>(at) + 1, mailbox.end(),
                       domain);
}

std::string_view WithoutFragment(std::string_view address) {
    return address.substr(0, address.find('#'));
}

}  // namespace

bool MayOpenInBrowser(std::string_view address) {
    return IsNetworkAddress(address) || IsPlainMailAddress(address);
}

bool LoadableInView(std::string_view address) {
    return IsNetworkAddress(address) || address == "about:srcdoc";
}

bool SameDocument(std::string_view a, std::string_view b) {
    return !a.empty() && !b.empty() && WithoutFragment(a) == WithoutFragment(b);
}

std::string OriginOf(std::string_view address) {
    std::string scheme;
    Authority authority;
    if (!ParseNetworkAddress(address, scheme, authority)) return {};
    std::string port = authority.port;
    if (port.empty()) port = scheme == "https" ? "443" : "80";
    return scheme + "://" + authority.host + ":" + port;
}

bool SameOrigin(std::string_view a, std::string_view b) {
    const std::string origin = OriginOf(a);
    return !origin.empty() && origin == OriginOf(b);
}

bool IsAttachment(std::string_view contentDisposition) {
    const std::size_t begin = contentDisposition.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return false;
    std::string_view kind = contentDisposition.substr(begin);
    kind = kind.substr(0, kind.find_first_of("; \t"));
    return EqualsIgnoringCase(kind, "attachment");
}

Verdict DecideNavigation(const Navigation& navigation, const ViewAddresses& view) {
    const std::string_view address = navigation.address;
    // target=_blank and window.open: the browser's, if the player asked.
    if (navigation.frame == FrameScope::NewWindow)
        return navigation.userGesture && !navigation.redirect && MayOpenInBrowser(address)
                   ? Verdict::OpenInBrowser
                   : Verdict::Ignore;
    // The server's answer to a load already let through: followed in place.
    if (navigation.redirect)
        return LoadableInView(address) ? Verdict::AllowInView : Verdict::Ignore;
    const bool ownPage = SameDocument(address, view.start) || SameDocument(address, view.current);
    const bool playerAsked = navigation.userGesture &&
                             navigation.type != NavigationType::BackForward &&
                             navigation.type != NavigationType::Reload;
    if (playerAsked) {
        if (ownPage && LoadableInView(address)) return Verdict::AllowInView;  // an anchor, a reload
        return MayOpenInBrowser(address) ? Verdict::OpenInBrowser : Verdict::Ignore;
    }
    if (!LoadableInView(address)) return Verdict::Ignore;
    // The main frame shows its own page only; an iframe loads what it likes.
    if (navigation.frame == FrameScope::Main)
        return ownPage ? Verdict::AllowInView : Verdict::Ignore;
    return Verdict::AllowInView;
}

Verdict DecideResponse(const Response& response, const ViewAddresses& view) {
    if (!response.displayable || IsAttachment(response.contentDisposition))
        return response.startedByClick && MayOpenInBrowser(response.address)
                   ? Verdict::OpenInBrowser
                   : Verdict::Cancel;
    if (response.mainFrameDocument && !response.ownerLoad) {
        Navigation navigation;
        navigation.address = response.address;
        navigation.frame = FrameScope::Main;
        return DecideNavigation(navigation, view) == Verdict::AllowInView ? Verdict::AllowInView
                                                                          : Verdict::Ignore;
    }
    return Verdict::AllowInView;
}

}  // namespace ferrovane::web
