// Loading a module on Windows, as the compositing host does there: the resources come from the
// module file through the Windows resource calls (the file mapped as data, never run, so that
// a file that is not a module is refused before any of its code loads), then LoadLibrary
// loads it and the entry point that the property list names is looked up by that name.
//
// The resources become the same records the Linux loader reads from its container: named
// four-character types ("PIPL", "LSTR", "PICT") keep their codes, the Windows version resource
// (type 16) is "VERS".  Types and names the host has no use for (numbered types other than the
// version, named ids) are left out.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "hostsim/hostsim.h"

namespace hostsim {

namespace {

constexpr WORD RESOURCE_TYPE_VERSION = 16;

LoadOutcome failure(LoadError error, std::string message) {
    LoadOutcome outcome;
    outcome.error = error;
    outcome.message = std::move(message);
    return outcome;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    }
    return out;
}

// The system's text for an error code, on one line.
std::string system_message(DWORD code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = n > 0 && text != nullptr ? std::string(text, n) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
        out.pop_back();
    }
    return "error " + std::to_string(code) + (out.empty() ? "" : " (" + out + ")");
}

// The container type code of a Windows resource type, or 0 for a type the host skips.
uint32_t type_code(LPCWSTR type) {
    if (IS_INTRESOURCE(type)) {
        return reinterpret_cast<uintptr_t>(type) == RESOURCE_TYPE_VERSION ? RESOURCE_VERS : 0;
    }
    const std::wstring name(type);
    if (name.size() != 4) return 0;
    for (const wchar_t c : name) {
        if (c < 0x20 || c > 0x7E) return 0;
    }
    return HOST_FOURCC(name[0], name[1], name[2], name[3]);
}

struct Walk {
    HMODULE file = nullptr;
    std::vector<Resource> resources;
    std::string error;
};

BOOL CALLBACK on_language(HMODULE file, LPCWSTR type, LPCWSTR name, WORD language,
                          LONG_PTR context) {
    auto& walk = *reinterpret_cast<Walk*>(context);
    HRSRC found = FindResourceExW(file, type, name, language);
    HGLOBAL loaded = found != nullptr ? LoadResource(file, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    const DWORD size = found != nullptr ? SizeofResource(file, found) : 0;
    if (data == nullptr && size != 0) {
        walk.error = "resource " + std::to_string(reinterpret_cast<uintptr_t>(name)) +
                     " cannot be read: " + system_message(GetLastError());
        return FALSE;
    }
    Resource r;
    r.type = type_code(type);
    r.id = static_cast<int16_t>(reinterpret_cast<uintptr_t>(name));
    r.language = language;
    const auto* bytes = static_cast<const uint8_t*>(data);
    r.data.assign(bytes, bytes + size);
    walk.resources.push_back(std::move(r));
    return TRUE;
}

BOOL CALLBACK on_name(HMODULE file, LPCWSTR type, LPWSTR name, LONG_PTR context) {
    if (!IS_INTRESOURCE(name)) return TRUE;
    EnumResourceLanguagesW(file, type, name, on_language, context);
    return reinterpret_cast<Walk*>(context)->error.empty();
}

BOOL CALLBACK on_type(HMODULE file, LPWSTR type, LONG_PTR context) {
    if (type_code(type) == 0) return TRUE;
    EnumResourceNamesW(file, type, on_name, context);
    return reinterpret_cast<Walk*>(context)->error.empty();
}

}  // namespace

Module::~Module() {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

LoadOutcome load_module(const std::string& path) {
    const std::wstring wide = widen(path);
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(std::filesystem::path(wide), ec)) {
        return failure(LoadError::missing_file, "module file not found: " + path);
    }
    if (!std::filesystem::is_regular_file(std::filesystem::path(wide), ec)) {
        return failure(LoadError::not_a_module, path + " is not a regular file");
    }

    auto module = std::make_unique<Module>();
    module->path = path;
    module->resource_origin = "Windows resources";

    // The resources first, with the file mapped as data only.
    Walk walk;
    walk.file = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (walk.file == nullptr) {
        return failure(LoadError::not_a_module,
                       "not a module: " + path + ": " + system_message(GetLastError()));
    }
    SetLastError(ERROR_SUCCESS);
    const BOOL walked = EnumResourceTypesW(walk.file, on_type, reinterpret_cast<LONG_PTR>(&walk));
    const DWORD walk_error = GetLastError();
    FreeLibrary(walk.file);
    if (!walk.error.empty()) {
        return failure(LoadError::bad_resources,
                       "malformed resources in " + path + ": " + walk.error);
    }

    // Beside the module, so that it finds the drawing library next to it.
    module->library = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module->library == nullptr) {
        return failure(LoadError::not_a_module,
                       "not a module: " + path + ": " + system_message(GetLastError()));
    }

    if (walk.resources.empty()) {
        const std::string why = walked || walk_error == ERROR_RESOURCE_DATA_NOT_FOUND ||
                                        walk_error == ERROR_RESOURCE_TYPE_NOT_FOUND
                                    ? "it has no resources"
                                    : system_message(walk_error);
        return failure(LoadError::no_resources, "no resources in " + path + ": " + why);
    }
    module->resources = std::move(walk.resources);

    std::string error;
    for (const Resource& r : module->resources) {
        if (r.type != RESOURCE_PIPL || r.id != PIPL_RESOURCE_ID) continue;
        PluginInfo pipl;
        if (!parse_plugin_info(r.data.data(), r.data.size(), r.language, pipl, error)) {
            return failure(LoadError::bad_resources,
                           "malformed resources in " + path + ": " + error);
        }
        module->plugin_infos.push_back(std::move(pipl));
    }
    if (module->plugin_infos.empty()) {
        return failure(
            LoadError::no_plugin_info,
            "no property list (PIPL " + std::to_string(PIPL_RESOURCE_ID) + ") in " + path);
    }

    const PluginInfo* pipl = find_plugin_info(*module, LANGUAGE_ENGLISH);
    module->entry_point_name = pipl->entry_point;
    if (module->entry_point_name.empty()) {
        return failure(LoadError::no_entry_point,
                       "no entry point: the property list of " + path + " names none");
    }
    FARPROC symbol =
        GetProcAddress(static_cast<HMODULE>(module->library), module->entry_point_name.c_str());
    if (symbol == nullptr) {
        return failure(LoadError::no_entry_point, "no entry point: " + path + " exports no \"" +
                                                      module->entry_point_name + "\"");
    }
    module->entry = reinterpret_cast<EffectEntryProc>(reinterpret_cast<void*>(symbol));

    LoadOutcome outcome;
    outcome.module = std::move(module);
    return outcome;
}

}  // namespace hostsim
