// The host's images and handles as records: the guarded layout of an image, its making and
// freeing, and the lookups that tell a live handle or image of the host's from anything else.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "hostsim/host_state.h"

namespace hostsim {

HandleRecord* Host::State::find_handle(Handle handle) {
    if (handle == nullptr) return nullptr;
    auto found = handles.find(handle);
    return found == handles.end() ? nullptr : found->second.get();
}

ImageRecord* Host::State::find_image(const ImageWorld* image) {
    if (image == nullptr) return nullptr;
    auto* record = static_cast<ImageRecord*>(image->host_data);
    if (image_set.count(record) == 0) return nullptr;
    // A world whose geometry no longer matches its record is not the image the host made.
    if (record->alive &&
        (image->pixels != record->pixels || image->width != record->width ||
         image->height != record->height || image->row_bytes != record->row_bytes ||
         ((image->flags & IMAGE_FLAG_DEEP) != 0) != record->deep)) {
        return nullptr;
    }
    return record;
}

namespace {

// Two periods of the guard pattern: guard_byte(i) depends on i modulo 256 only.
const uint8_t* guard_pattern() {
    static const std::array<uint8_t, 512> pattern = [] {
        std::array<uint8_t, 512> bytes{};
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = guard_byte(i);
        return bytes;
    }();
    return pattern.data();
}

// Writes, or compares with, the pattern at positions [begin, end) of an image's storage.
void write_guard(uint8_t* storage, size_t begin, size_t end) {
    for (size_t n; begin < end; begin += n) {
        n = std::min<size_t>(end - begin, 256);
        std::memcpy(storage + begin, guard_pattern() + (begin & 255), n);
    }
}
bool guard_matches(const uint8_t* storage, size_t begin, size_t end) {
    for (size_t n; begin < end; begin += n) {
        n = std::min<size_t>(end - begin, 256);
        if (std::memcmp(storage + begin, guard_pattern() + (begin & 255), n) != 0) return false;
    }
    return true;
}

}  // namespace

ImageRecord* Host::State::new_image(int32_t width, int32_t height, bool deep, bool module_owned,
                                    InstanceId owner, PixelFill fill, ImageRecord* replaces) {
    auto record = std::make_unique<ImageRecord>();
    int32_t padding = std::max(0, (config.row_padding + 3) & ~3);
    record->width = width;
    record->height = height;
    record->deep = deep;
    record->row_bytes = width * (deep ? 8 : 4) + padding;
    record->module_owned = module_owned;
    record->owner = owner;
    size_t body = static_cast<size_t>(record->row_bytes) * static_cast<size_t>(height);
    size_t size = GUARD_BAND + body + GUARD_BAND;
    size_t pixel_bytes = static_cast<size_t>(width) * (deep ? 8 : 4);
    if (replaces != nullptr) {
        retire_image(replaces);
        // A frame of the same size goes into the memory of the one before: nothing to map or
        // clear afresh for every frame of a shot.
        if (replaces->storage_size == size) record->storage = std::move(replaces->storage);
        replaces->storage.reset();
        replaces->storage_size = 0;
    }
    if (record->storage != nullptr) {
        if (fill == PixelFill::cleared) {
            for (int32_t y = 0; y < height; ++y) {
                std::memset(
                    record->storage.get() + GUARD_BAND + static_cast<size_t>(y) * record->row_bytes,
                    0, pixel_bytes);
            }
        }
        record->clear_due = fill == PixelFill::cleared_when_handed;
    } else {
        // calloc's pixels are zero from the start (fresh pages cost no clearing of ours).
        void* memory = fill == PixelFill::by_caller ? std::malloc(size) : std::calloc(size, 1);
        if (memory == nullptr) throw std::bad_alloc();
        advise_huge_pages(memory, size);
        record->storage.reset(static_cast<uint8_t*>(memory));
    }
    record->storage_size = size;
    uint8_t* storage = record->storage.get();
    record->pixels = storage + GUARD_BAND;
    write_guard(storage, 0, GUARD_BAND);
    for (int32_t y = 0; y < height; ++y) {
        size_t row = GUARD_BAND + static_cast<size_t>(y) * record->row_bytes;
        write_guard(storage, row + pixel_bytes, row + record->row_bytes);
    }
    write_guard(storage, GUARD_BAND + body, size);
    ImageRecord* raw = record.get();
    image_set.insert(raw);
    images.push_back(std::move(record));
    return raw;
}

bool Host::State::guards_intact(const ImageRecord& record) const {
    if (!record.alive) return true;
    const uint8_t* storage = record.storage.get();
    size_t body = static_cast<size_t>(record.row_bytes) * static_cast<size_t>(record.height);
    if (!guard_matches(storage, 0, GUARD_BAND) ||
        !guard_matches(storage, GUARD_BAND + body, record.storage_size)) {
        return false;
    }
    size_t pixel_bytes = static_cast<size_t>(record.width) * (record.deep ? 8 : 4);
    for (int32_t y = 0; y < record.height; ++y) {
        size_t row = GUARD_BAND + static_cast<size_t>(y) * record.row_bytes;
        if (!guard_matches(storage, row + pixel_bytes, row + record.row_bytes)) return false;
    }
    return true;
}

void Host::State::retire_image(ImageRecord* record) {
    if (!record->damage_reported && !guards_intact(*record)) {
        record->damage_reported = true;
        misbehaving(Misbehaviour::write_outside_image,
                    "image " + std::to_string(record->width) + "x" +
                        std::to_string(record->height) +
                        ": padding or guard band written (found when it was destroyed)",
                    &counts.guard_damage);
    }
    record->alive = false;
}

void Host::State::free_image(ImageRecord* record) {
    retire_image(record);
    record->storage.reset();
    record->storage_size = 0;
}

}  // namespace hostsim
