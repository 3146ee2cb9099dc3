#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace platform {

DynamicLibrary::~DynamicLibrary() { Close(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_lastError(std::move(other.m_lastError)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_lastError = std::move(other.m_lastError);
    }
    return *this;
}

bool DynamicLibrary::Open(const std::filesystem::path& path) {
    Close();
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* error = dlerror();
        m_lastError = error ? error : "dlopen failed";
    }
    return m_handle != nullptr;
}

void DynamicLibrary::Close() {
    if (m_handle) dlclose(std::exchange(m_handle, nullptr));
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (!m_handle) {
        m_lastError = "library not open";
        return nullptr;
    }
    dlerror();
    void* symbol = dlsym(m_handle, name);
    if (!symbol) {
        const char* error = dlerror();
        m_lastError = error ? error : "symbol is null";
    }
    return symbol;
}

}  // namespace platform
