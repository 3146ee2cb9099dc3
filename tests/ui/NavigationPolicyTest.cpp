#include <gtest/gtest.h>

#include "webview/NavigationPolicy.h"

namespace ferrovane::web {
namespace {

constexpr const char* kStart = "http://127.0.0.1:8680/client/client_down.shtml";
constexpr const char* kOther = "https://publisher.example/news/1";

using T = NavigationType;
using F = FrameScope;
using V = Verdict;

const char* Name(Verdict verdict) {
    switch (verdict) {
        case V::AllowInView:
            return "allow in view";
        case V::Ignore:
            return "ignore";
        case V::OpenInBrowser:
            return "open in browser";
        case V::Cancel:
            return "cancel";
    }
    return "?";
}

TEST(NavigationPolicy, OnlyTheClicksOfThePlayerReachTheBrowser) {
    struct Case {
        const char* what;
        const char* address;
        T type;
        F frame;
        bool gesture;
        bool redirect;
        V expected;
    };
    const Case cases[] = {
        // The view's own page: its load, its reload, its anchors.
        {"own load", kStart, T::Other, F::Unknown, false, false, V::AllowInView},
        {"own load, main frame", kStart, T::Other, F::Main, false, false, V::AllowInView},
        {"reload", kStart, T::Reload, F::Unknown, true, false, V::AllowInView},
        {"clicked anchor", "http://127.0.0.1:8680/client/client_down.shtml#news", T::LinkClicked,
         F::Unknown, true, false, V::AllowInView},
        {"script anchor", "http://127.0.0.1:8680/client/client_down.shtml#n3", T::Other, F::Main,
         false, false, V::AllowInView},
        {"pushState'd address, anchor", "http://127.0.0.1:8680/client/p7#x", T::LinkClicked,
         F::Unknown, true, false, V::AllowInView},
        // What the player clicks: out to the browser.
        {"link", kOther, T::LinkClicked, F::Unknown, true, false, V::OpenInBrowser},
        {"link on the own host", "http://127.0.0.1:8680/elsewhere.html", T::LinkClicked, F::Unknown,
         true, false, V::OpenInBrowser},
        {"form", "https://publisher.example/search?q=a", T::FormSubmitted, F::Unknown, true, false,
         V::OpenInBrowser},
        {"script move in a click", kOther, T::Other, F::Unknown, true, false, V::OpenInBrowser},
        {"target=_blank", kOther, T::LinkClicked, F::NewWindow, true, false, V::OpenInBrowser},
        {"window.open without a click", kOther, T::Other, F::NewWindow, false, false, V::Ignore},
        {"a new window's redirect", kOther, T::Other, F::NewWindow, true, true, V::Ignore},
        {"plain mailto", "mailto:support@publisher.example", T::LinkClicked, F::Unknown, true,
         false, V::OpenInBrowser},
        {"mailto with a query", "mailto:a@b.example?attach=/etc/passwd", T::LinkClicked, F::Unknown,
         true, false, V::Ignore},
        {"clicked file:", "file:///etc/passwd", T::LinkClicked, F::Unknown, true, false, V::Ignore},
        {"clicked data:", "data:text/html,<b>x</b>", T::LinkClicked, F::NewWindow, true, false,
         V::Ignore},
        {"clicked custom scheme", "steam://run/1", T::LinkClicked, F::Unknown, true, false,
         V::Ignore},
        {"clicked back", kOther, T::BackForward, F::Unknown, true, false, V::AllowInView},
        // The page's script alone: nothing leaves, the main frame stays.
        {"script move, main frame", kOther, T::Other, F::Main, false, false, V::Ignore},
        {"synthetic click, main frame", kOther, T::LinkClicked, F::Main, false, false, V::Ignore},
        {"script move, frame unknown (its start decides)", kOther, T::Other, F::Unknown, false,
         false, V::AllowInView},
        {"iframe load", "http://127.0.0.1:9000/frame.html", T::Other, F::Sub, false, false,
         V::AllowInView},
        {"srcdoc iframe", "about:srcdoc", T::Other, F::Unknown, false, false, V::AllowInView},
        {"about:blank", "about:blank", T::Other, F::Unknown, false, false, V::Ignore},
        {"script to file:", "file:///etc/passwd", T::Other, F::Unknown, false, false, V::Ignore},
        {"script to mailto", "mailto:a@b.example", T::Other, F::Unknown, false, false, V::Ignore},
        {"script to a custom scheme", "ms-settings:x", T::Other, F::Sub, false, false, V::Ignore},
        // A server's redirect of a load let through: followed in the view, never out.
        {"redirect", "http://127.0.0.1:8680/client/moved.shtml", T::Other, F::Unknown, false, true,
         V::AllowInView},
        {"redirect with a gesture", kOther, T::LinkClicked, F::Unknown, true, true, V::AllowInView},
        {"redirect to file:", "file:///etc/passwd", T::Other, F::Unknown, false, true, V::Ignore},
        {"redirect to mailto", "mailto:a@b.example", T::Other, F::Unknown, false, true, V::Ignore},
        // Addresses that did not come from the engine intact.
        {"empty", "", T::LinkClicked, F::Unknown, true, false, V::Ignore},
        {"no host", "http:///path", T::LinkClicked, F::Unknown, true, false, V::Ignore},
        {"a control character", "http://a.example/\x1b[2J", T::LinkClicked, F::Unknown, true, false,
         V::Ignore},
        {"a space", "http://a.example/ -x", T::LinkClicked, F::Unknown, true, false, V::Ignore},
    };
    for (const Case& c : cases) {
        Navigation navigation;
        navigation.address = c.address;
        navigation.type = c.type;
        navigation.frame = c.frame;
        navigation.userGesture = c.gesture;
        navigation.redirect = c.redirect;
        const ViewAddresses view{kStart, std::string_view(c.what).find("pushState") == 0
                                             ? "http://127.0.0.1:8680/client/p7"
                                             : kStart};
        EXPECT_STREQ(Name(DecideNavigation(navigation, view)), Name(c.expected)) << c.what;
    }
}

TEST(NavigationPolicy, AnotherDocumentInTheMainFrameIsNotTheViewsOwnButItsReloadIs) {
    Navigation navigation;
    navigation.frame = F::Main;
    navigation.address = "http://127.0.0.1:8680/client/moved.shtml";
    // The start page was redirected there: a reload of what the view shows.
    EXPECT_EQ(DecideNavigation(navigation, {kStart, "http://127.0.0.1:8680/client/moved.shtml"}),
              V::AllowInView);
    EXPECT_EQ(DecideNavigation(navigation, {kStart, kStart}), V::Ignore);
    EXPECT_EQ(DecideNavigation(navigation, {kStart, ""}), V::Ignore) << "nothing shown yet";
}

TEST(NavigationPolicy, ResponsesThatWouldBeDownloadsAreCancelledAndTheMainFrameStays) {
    constexpr const char* kFile = "http://127.0.0.1:8680/files/x.desktop";
    struct Case {
        const char* what;
        const char* address;
        bool mainFrame;
        bool owner;
        bool displayable;
        const char* disposition;
        bool click;
        V expected;
    };
    const Case cases[] = {
        {"the owner's page", kStart, true, true, true, "", false, V::AllowInView},
        {"the owner's page, redirected", kOther, true, true, true, "", false, V::AllowInView},
        {"the page reloads itself", kStart, true, false, true, "", false, V::AllowInView},
        {"the page moves the main frame", kOther, true, false, true, "", false, V::Ignore},
        {"an iframe's page", kOther, false, false, true, "", false, V::AllowInView},
        {"inline disposition", kStart, true, true, true, "inline; filename=a.html", false,
         V::AllowInView},
        {"not displayable", kFile, false, false, false, "", false, V::Cancel},
        {"not displayable, owner's load", kFile, true, true, false, "", false, V::Cancel},
        {"attachment", kFile, true, true, true, "attachment; filename=\"x.desktop\"", false,
         V::Cancel},
        {"attachment, any case and spaces", kFile, false, false, true, "  AttachMent ;filename=x",
         false, V::Cancel},
        {"attachment a click started", kFile, true, false, true, "attachment", true,
         V::OpenInBrowser},
        {"a file name only is no attachment", kStart, true, true, true, "filename=attachment",
         false, V::AllowInView},
    };
    for (const Case& c : cases) {
        Response response;
        response.address = c.address;
        response.mainFrameDocument = c.mainFrame;
        response.ownerLoad = c.owner;
        response.displayable = c.displayable;
        response.contentDisposition = c.disposition;
        response.startedByClick = c.click;
        EXPECT_STREQ(Name(DecideResponse(response, {kStart, kStart})), Name(c.expected)) << c.what;
    }
}

TEST(NavigationPolicy, WhatTheBrowserIsGiven) {
    const std::pair<const char*, bool> cases[] = {
        {"http://a.example", true},
        {"HTTPS://A.example:8443/x?y=1#z", true},
        {"http://user@a.example/", true},
        {"http://[::1]:8080/", true},
        {"http://a.example:80x/", false},
        {"https:a.example", false},
        {"mailto:support@publisher.example", true},
        {"MAILTO:first.last+tag@mail.publisher-1.example", true},
        {"mailto:", false},
        {"mailto:a@b?subject=x", false},
        {"mailto:a@b%3Fattach=/etc/passwd", false},
        {"mailto:a@b&attach=x", false},
        {"mailto:a@b,c@d", false},
        {"mailto:?to=a@b", false},
        {"javascript:alert(1)", false},
        {"file:///home", false},
        {"ftp://a.example", false},
        {"-http://a.example", false},
    };
    for (const auto& [address, allowed] : cases)
        EXPECT_EQ(MayOpenInBrowser(address), allowed) << address;
    EXPECT_FALSE(MayOpenInBrowser("http://a.example/" + std::string(5000, 'a'))) << "too long";
}

TEST(NavigationPolicy, Origins) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {kStart, "http://127.0.0.1:8680/other#x", true},
        {"HTTP://Example.org/", "http://example.org:80/a", true},
        {"https://example.org/", "https://example.org:0443/", true},
        {"http://127.0.0.1:8680/", "http://127.0.0.1:8681/", false},
        {"http://example.org/", "https://example.org/", false},
        {"http://evil.example@127.0.0.1:8680/", "http://127.0.0.1:8680/", true},
        {"http://127.0.0.1:8680.evil.example/", "http://127.0.0.1:8680/", false},
        {"about:srcdoc", "about:srcdoc", false},
        {"", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SameOrigin(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace ferrovane::web
