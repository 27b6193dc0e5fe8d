// Pointer blocks (NewPtrClear, DisposePtr) and the calling module's resources (Get1Resource,
// ReleaseResource).
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "hostdraw/draw_internal.h"

namespace hostdraw {

namespace {

// Bytes after every block, filled with a pattern and checked when the block is disposed:
// writing past the end of a block is a module fault the host wants to hear about.
constexpr size_t GUARD_BYTES = 16;
constexpr uint8_t GUARD_FILL = 0xA5;
// Disposed blocks are kept (filled with this pattern) for a while before their memory goes
// back, so that a second DisposePtr of the same address is recognised instead of freeing a
// newer block that happens to reuse it.
constexpr uint8_t FREED_FILL = 0xDD;
constexpr size_t QUARANTINE_BLOCKS = 256;
constexpr size_t QUARANTINE_BYTES = 8u << 20;

struct Blocks {
    std::unordered_map<char*, size_t> live;  // block -> byte count
    std::deque<std::pair<char*, size_t>> quarantine;
    size_t quarantine_bytes = 0;

    Blocks() = default;
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;
    // The quarantined blocks are the library's own and go back with it.  A live block is its
    // caller's: one never disposed is the caller's leak, left for a leak checker to report.
    ~Blocks() {
        for (const auto& [block, size] : quarantine) std::free(block);
    }
};

// The registries are made when the library is loaded, before any program or module linked
// against it, and so are destroyed after all of them: a host or a module torn down by a
// static destructor, or unloaded only at exit, still finds them (see also state.cpp).
Blocks the_blocks;

Blocks& blocks() {
    return the_blocks;
}

bool guard_intact(const char* block, size_t size) {
    for (size_t i = 0; i < GUARD_BYTES; ++i) {
        if (static_cast<uint8_t>(block[size + i]) != GUARD_FILL) return false;
    }
    return true;
}

void quarantine(char* block, size_t size) {
    Blocks& b = blocks();
    std::memset(block, FREED_FILL, size);
    b.quarantine.emplace_back(block, size);
    b.quarantine_bytes += size;
    while (b.quarantine.size() > QUARANTINE_BLOCKS || b.quarantine_bytes > QUARANTINE_BYTES) {
        b.quarantine_bytes -= b.quarantine.front().second;
        std::free(b.quarantine.front().first);
        b.quarantine.pop_front();
    }
}

// A resource handle is the address of its master pointer.  The cells holding master
// pointers are never reused (a deque keeps their addresses), so a released handle stays
// recognisable; its master pointer is cleared, as a purged handle's would be.
struct ResourceCell {
    char* master = nullptr;
    uint32_t size = 0;
};

struct Resources {
    std::deque<ResourceCell> cells;
    std::unordered_map<Handle, ResourceCell*> live;
};

Resources the_resources;

Resources& resources() {
    return the_resources;
}

}  // namespace

bool resource_data(Handle handle, const uint8_t** data, uint32_t* size) {
    const auto found = resources().live.find(handle);
    if (found == resources().live.end()) return false;
    *data = reinterpret_cast<const uint8_t*>(found->second->master);
    *size = found->second->size;
    return true;
}

}  // namespace hostdraw

using namespace hostdraw;

extern "C" {

Ptr HOST_CALL NewPtrClear(int32_t byte_count) {
    if (fault_requested("NewPtrClear")) return nullptr;
    if (byte_count < 0) {
        misuse("NewPtrClear", "negative byte count");
        return nullptr;
    }
    const auto size = static_cast<size_t>(byte_count);
    auto* block = static_cast<char*>(std::calloc(size + GUARD_BYTES, 1));
    if (block == nullptr) return nullptr;
    std::memset(block + size, GUARD_FILL, GUARD_BYTES);
    blocks().live.emplace(block, size);
    ++state().counts.blocks;
    return block;
}

void HOST_CALL DisposePtr(Ptr block) {
    if (block == nullptr) {
        misuse("DisposePtr", "null block");
        return;
    }
    const auto found = blocks().live.find(block);
    if (found == blocks().live.end()) {
        misuse("DisposePtr", "unknown or already disposed block");
        return;
    }
    const size_t size = found->second;
    blocks().live.erase(found);
    --state().counts.blocks;
    if (!guard_intact(block, size)) misuse("DisposePtr", "written past the end of the block");
    quarantine(block, size);
}

Handle HOST_CALL Get1Resource(ResType type, int16_t id) {
    if (fault_requested("Get1Resource")) return nullptr;
    const State& s = state();
    if (s.finder == nullptr) return nullptr;
    const void* data = nullptr;
    uint32_t size = 0;
    if (s.finder(s.finder_context, type, id, &data, &size) == 0) return nullptr;
    if (data == nullptr && size != 0) return nullptr;
    // One byte more than asked, so that an empty resource still has a block of its own.
    auto* copy = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (copy == nullptr) return nullptr;
    if (size != 0) std::memcpy(copy, data, size);
    copy[size] = 0;
    Resources& r = resources();
    r.cells.push_back(ResourceCell{copy, size});
    Handle handle = &r.cells.back().master;
    r.live.emplace(handle, &r.cells.back());
    ++state().counts.resources;
    return handle;
}

void HOST_CALL ReleaseResource(Handle resource) {
    if (resource == nullptr) {
        misuse("ReleaseResource", "null handle");
        return;
    }
    Resources& r = resources();
    const auto found = r.live.find(resource);
    if (found == r.live.end()) {
        misuse("ReleaseResource", "unknown or already released handle");
        return;
    }
    std::free(found->second->master);
    found->second->master = nullptr;
    found->second->size = 0;
    r.live.erase(found);
    --state().counts.resources;
}

}  // extern "C"
