// A shared library loaded at run time; closed when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

    bool Open(const std::filesystem::path& path);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }
    // Null when the library is not open or lacks the symbol.
    void* Symbol(const char* name) const;
    // The loader's message for the last failed Open or Symbol.
    const std::string& LastError() const { return m_lastError; }

private:
    void* m_handle = nullptr;
    mutable std::string m_lastError;
};

}  // namespace platform
