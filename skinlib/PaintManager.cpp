#include "skinlib/PaintManager.h"

#include <algorithm>
#include <mutex>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "platform/DebugOutput.h"
#include "platform/Translation.h"
#include "skinlib/ListUI.h"
#include "skinlib/SafeEditUI.h"

namespace skinlib {
namespace {

struct Resources {
    std::filesystem::path folder;
    std::string archiveName = "ZELRes_Tarsk.zip";
    std::unique_ptr<CSkinArchive> archive;
    std::string archiveError;
    bool tried = false;
    std::set<std::string> styleSheets;  // applied once per screen
};

Resources& TheResources() {
    static Resources resources;
    return resources;
}

}  // namespace

CPaintManagerUI::CPaintManagerUI() {
    m_root = gtk_fixed_new();
    g_object_ref_sink(m_root);
    gtk_widget_set_name(m_root, "skinroot");
}

CPaintManagerUI::~CPaintManagerUI() {
    m_notifiers.clear();
    m_controls.clear();
    g_object_unref(m_root);
}

void CPaintManagerUI::SetResourcePath(const std::filesystem::path& folder) {
    TheResources().folder = folder;
}

std::filesystem::path CPaintManagerUI::GetResourcePath() { return TheResources().folder; }

void CPaintManagerUI::SetResourceZip(const std::string& archiveName, bool) {
    auto& resources = TheResources();
    resources.archiveName = archiveName;
    resources.archive.reset();
    resources.tried = false;
}

const CSkinArchive* CPaintManagerUI::Archive(std::string& error) {
    auto& resources = TheResources();
    if (!resources.tried) {
        resources.tried = true;
        resources.archive =
            CSkinArchive::Open(resources.folder / resources.archiveName, resources.archiveError);
        if (!resources.archive) platform::OutputDebugString(resources.archiveError);
    }
    error = resources.archiveError;
    return resources.archive.get();
}

void CPaintManagerUI::Term() {
    auto& resources = TheResources();
    resources.archive.reset();
    resources.tried = false;
    resources.styleSheets.clear();
}

std::unique_ptr<CControlUI> CPaintManagerUI::MakeBuiltInControl(const std::string& className) {
    std::string name = className;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "button") return std::make_unique<CButtonUI>();
    if (name == "label") return std::make_unique<CLabelUI>();
    if (name == "text") return std::make_unique<CTextUI>();
    if (name == "image") return std::make_unique<CImageUI>();
    if (name == "option") return std::make_unique<COptionUI>();
    if (name == "checkbox") return std::make_unique<CCheckBoxUI>();
    if (name == "edit") return std::make_unique<CEditUI>();
    if (name == "combo") return std::make_unique<CComboUI>();
    if (name == "progress") return std::make_unique<CProgressUI>();
    if (name == "progressex") return std::make_unique<CProgressExUI>();
    if (name == "list") return std::make_unique<CListUI>();
    if (name == "safeedit") return std::make_unique<CSafeEditUI>();
    if (name == "control" || name == "container") return std::make_unique<CContainerUI>();
    return nullptr;
}

bool CPaintManagerUI::LoadSkin(const std::string& file, IDialogBuilderCallback* callback) {
    std::string error;
    const CSkinArchive* archive = Archive(error);
    if (!archive) {
        m_lastError = error;
        return false;
    }
    auto text = archive->Read(file, error);
    if (!text) {
        m_lastError = error;
        platform::OutputDebugString(error);
        return false;
    }
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text->data(), text->size());
    pugi::xml_node window = document.child("Window");
    if (!parsed || !window) {
        m_lastError = "the skin file '" + file + "' is not a skin: " +
                      (parsed ? std::string("no <Window> element") : parsed.description());
        platform::OutputDebugString(m_lastError);
        return false;
    }
    RECT size;
    if (ParseRect(std::string("0,0,") + window.attribute("size").as_string("0,0"), size)) {
        m_width = size.Width();
        m_height = size.Height();
    }
    m_title = SkinAttribute("title", window.attribute("title").as_string());
    m_icon = window.attribute("icon").as_string();
    // Several style sheets, separated by ";": a shared one first, then the window's own.
    std::istringstream sheets(window.attribute("css").as_string());
    for (std::string sheet; std::getline(sheets, sheet, ';');)
        if (!sheet.empty()) ApplyStyleSheet(sheet);
    if (const char* id = window.attribute("name").as_string(); *id) gtk_widget_set_name(m_root, id);
    std::istringstream classes(window.attribute("style").as_string());
    for (std::string styleClass; classes >> styleClass;) m_styleClasses.push_back(styleClass);
    std::istringstream order(window.attribute("taborder").as_string());
    for (std::string name; std::getline(order, name, ';');)
        if (!name.empty()) m_tabOrder.push_back(name);
    m_firstFocus = window.attribute("focus").as_string();
    m_dialogTheme = window.attribute("dialogtheme").as_string();

    for (pugi::xml_node element : window.children()) {
        if (element.type() != pugi::node_element) continue;
        std::unique_ptr<CControlUI> control = MakeBuiltInControl(element.name());
        if (!control && callback) control.reset(callback->CreateControl(element.name()));
        if (!control) {
            platform::OutputDebugString(std::string("skin '") + file +
                                        "': unknown control class '" + element.name() +
                                        "' left out");
            continue;
        }
        for (pugi::xml_attribute attribute : element.attributes())
            control->SetAttribute(attribute.name(),
                                  SkinAttribute(attribute.name(), attribute.value()));
        control->Init(this);
        m_controls.push_back(std::move(control));
    }
    return true;
}

std::string CPaintManagerUI::SkinAttribute(const std::string& name, const std::string& value) {
    if (name == "text" || name == "tooltip" || name == "title" || name == "accname")
        return platform::Tr(value);
    if (name != "items") return value;
    std::string items;
    std::istringstream parts(value);
    for (std::string item; std::getline(parts, item, ';');) {
        if (!items.empty()) items += ';';
        items += platform::Tr(item);
    }
    return items;
}

void CPaintManagerUI::ApplyStyleSheet(const std::string& file) {
    auto& resources = TheResources();
    if (resources.styleSheets.count(file)) return;
    std::string error;
    const CSkinArchive* archive = Archive(error);
    auto css = archive ? archive->Read(file, error) : std::nullopt;
    if (!css) {
        platform::OutputDebugString("style sheet: " + error);
        return;
    }
    GtkCssProvider* provider = gtk_css_provider_new();
    GError* parseError = nullptr;
    if (!gtk_css_provider_load_from_data(provider, css->data(), static_cast<gssize>(css->size()),
                                         &parseError)) {
        platform::OutputDebugString("style sheet '" + file + "': " + parseError->message);
        g_error_free(parseError);
    }
    if (GdkScreen* screen = gdk_screen_get_default()) {
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_object_unref(provider);
    resources.styleSheets.insert(file);
}

GdkPixbuf* CPaintManagerUI::LoadImage(const std::string& name) const {
    std::string error;
    const CSkinArchive* archive = Archive(error);
    // A picture with words in it may have an English twin in the archive
    // ("banner.en.png" beside "banner.png"), shown in an English run.
    if (const auto dot = name.rfind('.');
        archive && dot != std::string::npos && name.find(".en.") == std::string::npos &&
        platform::CurrentLanguage() == platform::Language::English) {
        const std::string twin = name.substr(0, dot) + ".en" + name.substr(dot);
        std::string missing;
        if (archive->Read(twin, missing)) return LoadImage(twin);
    }
    auto bytes = archive ? archive->Read(name, error) : std::nullopt;
    if (!bytes) {
        platform::OutputDebugString("image: " + error);
        return nullptr;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* decodeError = nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                bytes->size(), &decodeError) &&
        gdk_pixbuf_loader_close(loader, &decodeError)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (!pixbuf) {
        platform::OutputDebugString("image '" + name + "' does not decode" +
                                    (decodeError ? std::string(": ") + decodeError->message : ""));
    }
    if (decodeError) g_error_free(decodeError);
    g_object_unref(loader);
    return pixbuf;
}

GdkPixbuf* CPaintManagerUI::LoadIcon() const {
    return m_icon.empty() ? nullptr : LoadImage(m_icon);
}

CControlUI* CPaintManagerUI::DefaultButton() const {
    for (const auto& control : m_controls)
        if (auto* button = dynamic_cast<CButtonUI*>(control.get());
            button && button->IsDefault() && button->GetWidget())
            return button;
    return nullptr;
}

CControlUI* CPaintManagerUI::FindControl(const std::string& name) const {
    for (const auto& control : m_controls)
        if (control->GetName() == name) return control.get();
    return nullptr;
}

CControlUI* CPaintManagerUI::FindControlAt(int x, int y) const {
    for (auto it = m_controls.rbegin(); it != m_controls.rend(); ++it) {
        if ((*it)->IsVisible() && (*it)->GetPos().Contains(x, y)) return it->get();
    }
    return nullptr;
}

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
    if (std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end())
        m_notifiers.push_back(notifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) { std::erase(m_notifiers, notifier); }

void CPaintManagerUI::SendNotify(CControlUI* sender, const std::string& type,
                                 platform::WPARAM wParam, platform::LPARAM lParam) {
    TNotifyUI msg{type, sender, sender ? sender->GetName() : std::string(), wParam, lParam};
    SendNotify(msg);
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg) {
    // A listener may close the window: walk a copy.
    const auto notifiers = m_notifiers;
    for (INotifyUI* notifier : notifiers) notifier->Notify(msg);
}

}  // namespace skinlib
