// The drawing library on inputs of any shape: pictures from resources (DrawPicture), bitmaps
// with their headers from the caller's memory (SetDIBitsToDevice), framebuffers for window
// ports, surfaces of any bounds, and the rects and copies between them, in any order, on live,
// disposed and made-up objects.  The library must refuse what it cannot draw, touch no memory
// outside what it was given, and keep its books: once everything made is given back, its
// counts are where they started.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_drawing.h"

namespace {

// Turns the fuzzer's bytes into a short run of drawing calls and aborts if the library's counts
// differ at the end. Drawing holds what the calls made, in separate lists for surfaces, windows
// and resources, and step picks one operation at a time on them. Things given back move to gone_,
// from which later steps draw stale ports and pictures. The lists decide who disposes of what: an
// object leaves its list just before it is given back, and the destructor gives back whatever is
// still listed.
constexpr int OPERATION_LIMIT = 48;
constexpr int32_t SIDE_LIMIT = 64;       // surfaces, framebuffers and bitmaps
constexpr size_t PICTURE_LIMIT = 16384;  // bytes of one picture resource
constexpr size_t DIB_HEADER_ROOM = 124;  // the largest header, masks included

// The port draws into the framebuffer when it was made with one, so the two are kept together and
// the memory must outlive the port.
struct WindowPort {
    CGrafPtr port = nullptr;
    std::unique_ptr<uint8_t[]> framebuffer;
};

class Drawing {
  public:
    // The counts are read before anything is made, and the end check compares against them rather
    // than against zero. The finder is registered with this object's address, so the object has to
    // stay in place until the destructor removes it.
    explicit Drawing(FuzzedDataProvider& in) : in_(in) {
        hd_get_counts(&before_);
        hd_set_resource_finder(find_picture, this);
    }

    ~Drawing() {
        // No port is current while the ports are being disposed of. The framebuffers are freed
        // only when windows_ itself is destroyed, after this body, so each outlives its port.
        SetGWorld(nullptr, nullptr);
        for (GWorldPtr s : surfaces_) DisposeGWorld(s);
        for (WindowPort& w : windows_) hd_dispose_window_port(w.port);
        for (Handle r : resources_) ReleaseResource(r);
        hd_set_resource_finder(nullptr, nullptr);
        HdCounts after{};
        hd_get_counts(&after);
        // Locks are compared too, though step leaves locks and unlocks unpaired, so disposing of a
        // surface with its pixels still locked must also settle its lock count. The abort is what
        // makes the fuzzer record the input as a failure.
        if (after.surfaces != before_.surfaces || after.window_ports != before_.window_ports ||
            after.resources != before_.resources || after.locked_pixels != before_.locked_pixels ||
            after.blocks != before_.blocks) {
            std::fprintf(stderr,
                         "drawing fuzzer: counts not back where they started: surfaces %d->%d, "
                         "window ports %d->%d, resources %d->%d, locked %d->%d, blocks %d->%d\n",
                         before_.surfaces, after.surfaces, before_.window_ports, after.window_ports,
                         before_.resources, after.resources, before_.locked_pixels,
                         after.locked_pixels, before_.blocks, after.blocks);
            std::abort();
        }
    }

    void play() {
        // Stopping when the bytes run out matters because the provider then returns the lowest
        // value of a range, which would repeat operation 0 up to the limit.
        for (int n = 0; n < OPERATION_LIMIT && in_.remaining_bytes() > 0; ++n) step();
    }

  private:
    FuzzedDataProvider& in_;
    HdCounts before_{};
    std::vector<GWorldPtr> surfaces_;
    std::vector<WindowPort> windows_;
    std::vector<Handle> resources_;
    // These values are only passed to the library or compared, not dereferenced here. Ports and
    // resource handles share the list, so a stale handle of one kind can be passed where the other
    // is expected.
    std::vector<void*> gone_;  // tokens and handles already given back
    // The bytes lent to the library by find_picture. The pointer it gives out holds only until
    // load_picture assigns the next picture.
    std::vector<uint8_t> picture_;

    static int HOST_CALL find_picture(void* context, ResType, int16_t, const void** data,
                                      uint32_t* size) {
        // Answers for any type and id, so a request always reaches the fuzzed bytes, even when
        // there are none and the size is 0.
        auto* self = static_cast<Drawing*>(context);
        *data = self->picture_.data();
        *size = static_cast<uint32_t>(self->picture_.size());
        return 1;
    }

    void step() {
        switch (in_.ConsumeIntegralInRange<int>(0, 10)) {
            case 0:
                new_surface();
                return;
            case 1:
                new_window();
                return;
            case 2:
                dispose();
                return;
            case 3:
                SetGWorld(in_.ConsumeBool() ? nullptr : any_port(), nullptr);
                return;
            case 4:
                load_picture();
                return;
            case 5: {
                const Rect r = rect();
                DrawPicture(any_picture(), &r);
                return;
            }
            case 6:
                dib_bits();
                return;
            case 7:
                copy_bits();
                return;
            case 8:
                paint();
                return;
            case 9: {
                // The port may be null or gone, and whatever handle comes back is passed on
                // unchecked, so both calls also see handles for no live pixels.
                const PixMapHandle pixels = GetPortPixMap(any_port());
                if (in_.ConsumeBool()) {
                    LockPixels(pixels);
                } else {
                    UnlockPixels(pixels);
                }
                return;
            }
            default:
                release_picture();
                return;
        }
    }

    Rect rect() {
        // Half the rects are any four 16-bit values, inverted and huge ones included. The others
        // lie near the small surfaces, so that drawing often hits pixels: the far edge is at most
        // 64 + 80 = 144, and an extent of -1 gives an inverted rect.
        if (in_.ConsumeBool()) {
            Rect r;
            r.top = in_.ConsumeIntegral<int16_t>();
            r.left = in_.ConsumeIntegral<int16_t>();
            r.bottom = in_.ConsumeIntegral<int16_t>();
            r.right = in_.ConsumeIntegral<int16_t>();
            return r;
        }
        const auto top = in_.ConsumeIntegralInRange<int16_t>(-8, SIDE_LIMIT);
        const auto left = in_.ConsumeIntegralInRange<int16_t>(-8, SIDE_LIMIT);
        return Rect{top, left, static_cast<int16_t>(top + in_.ConsumeIntegralInRange<int>(-1, 80)),
                    static_cast<int16_t>(left + in_.ConsumeIntegralInRange<int>(-1, 80))};
    }

    // Bounds anywhere in the 16-bit plane, but never more than SIDE_LIMIT a side.
    Rect bounds() {
        const auto top = in_.ConsumeIntegral<int16_t>();
        const auto left = in_.ConsumeIntegral<int16_t>();
        const int32_t height = in_.ConsumeIntegralInRange<int32_t>(-1, SIDE_LIMIT);
        const int32_t width = in_.ConsumeIntegralInRange<int32_t>(-1, SIDE_LIMIT);
        // The sum is made in 32 bits and capped before the cast. With top 32760 and height 64 it
        // is 32824, which becomes 32767, a height of 7; uncapped, the cast would wrap to -32712.
        return Rect{top, left, static_cast<int16_t>(std::min<int32_t>(top + height, INT16_MAX)),
                    static_cast<int16_t>(std::min<int32_t>(left + width, INT16_MAX))};
    }

    // The size must not be 0, since size - 1 would wrap to the largest size_t. Callers test for an
    // empty list first.
    size_t index_in(size_t size) { return in_.ConsumeIntegralInRange<size_t>(0, size - 1); }

    template <typename T>
    const T& pick(const std::vector<T>& from) {
        return from[index_in(from.size())];
    }

    // Picks an element and takes it out.
    template <typename T>
    T take(std::vector<T>& from) {
        const auto at = from.begin() + static_cast<std::ptrdiff_t>(index_in(from.size()));
        // Moved out before the erase, because a WindowPort owns its framebuffer and erasing it in
        // place would free that memory while the port still exists.
        T taken = std::move(*at);
        from.erase(at);
        return taken;
    }

    // A live port, one already gone, or none.
    CGrafPtr any_port() {
        // The value 3 gives null, and so does a choice whose list is empty, so null ports are
        // common early in a run.
        const int which = in_.ConsumeIntegralInRange<int>(0, 3);
        if (which == 0 && !surfaces_.empty()) return pick(surfaces_);
        if (which == 1 && !windows_.empty()) return pick(windows_).port;
        if (which == 2 && !gone_.empty()) return static_cast<CGrafPtr>(pick(gone_));
        return nullptr;
    }

    PicHandle any_picture() {
        if (in_.ConsumeBool() && !resources_.empty()) return pick(resources_);
        if (in_.ConsumeBool() && !gone_.empty()) return static_cast<PicHandle>(pick(gone_));
        return nullptr;
    }

    void new_surface() {
        static constexpr int16_t DEPTHS[] = {1, 32, 8, 0, -1};
        GWorldPtr surface = nullptr;
        const Rect b = bounds();
        // The result code is ignored: a non-null pointer alone decides whether there is a surface
        // to own. The bounds are consumed even when null is passed instead.
        NewGWorld(&surface, in_.PickValueInArray(DEPTHS), in_.ConsumeBool() ? &b : nullptr, nullptr,
                  nullptr, 0);
        if (surface != nullptr) surfaces_.push_back(surface);
    }

    void new_window() {
        const int32_t width = in_.ConsumeIntegralInRange<int32_t>(-1, SIDE_LIMIT);
        const int32_t height = in_.ConsumeIntegralInRange<int32_t>(-1, SIDE_LIMIT);
        const int32_t padding = in_.ConsumeIntegralInRange<int32_t>(-4, 16);
        // The padding can make a row shorter than its pixels: width 10 with padding -4 gives 36
        // bytes where 40 are needed. The buffer is sized from row_bytes, not width, so a library
        // that trusted the width would write past its end.
        const int32_t row_bytes = std::max(width, 0) * 4 + padding;
        WindowPort w;
        const size_t bytes = static_cast<size_t>(std::max(row_bytes, 0)) * std::max(height, 0);
        w.framebuffer = std::make_unique<uint8_t[]>(std::max<size_t>(bytes, 1));
        w.port = hd_new_window_port(in_.ConsumeBool() ? w.framebuffer.get() : nullptr, width,
                                    height, row_bytes);
        // Moving the WindowPort leaves the framebuffer at the same address, so the port's pointer
        // survives growth of the vector. A refused port is not listed, and its buffer is freed on
        // return.
        if (w.port != nullptr) windows_.push_back(std::move(w));
    }

    void dispose() {
        if (in_.ConsumeBool() && !surfaces_.empty()) {
            const GWorldPtr surface = take(surfaces_);
            DisposeGWorld(surface);
            gone_.push_back(surface);
        } else if (in_.ConsumeBool() && !windows_.empty()) {
            // The local owns the framebuffer until the end of this block, so the memory is still
            // there while the port is disposed of.
            const WindowPort window = take(windows_);
            hd_dispose_window_port(window.port);
            gone_.push_back(window.port);
        } else {
            // Either kind of port given to the other's disposal, or one already gone.
            CGrafPtr port = any_port();
            if (in_.ConsumeBool()) {
                // A live surface is skipped here because it would stay in surfaces_ and be
                // disposed of again by the destructor. The search also covers a stale address that
                // a newer surface has since been given. Null and window ports do go through.
                if (std::find(surfaces_.begin(), surfaces_.end(), port) == surfaces_.end()) {
                    DisposeGWorld(port);
                }
            } else if (std::none_of(windows_.begin(), windows_.end(),
                                    [port](const WindowPort& w) { return w.port == port; })) {
                hd_dispose_window_port(port);
            }
        }
    }

    void load_picture() {
        // The new bytes must be in place before Get1Resource, since the finder serves whatever
        // picture_ holds at that moment.
        picture_ = in_.ConsumeBytes<uint8_t>(in_.ConsumeIntegralInRange<size_t>(0, PICTURE_LIMIT));
        Handle h = Get1Resource(RESOURCE_PICT, TOOL_PICTURE_ID);
        if (h != nullptr) resources_.push_back(h);
    }

    void release_picture() {
        if (in_.ConsumeBool() && !resources_.empty()) {
            const Handle resource = take(resources_);
            ReleaseResource(resource);
            gone_.push_back(resource);
        } else {
            Handle h = any_picture();
            // A handle still listed is left alone, as the destructor will release it. What gets
            // through is null or stale, including ports from gone_.
            if (std::find(resources_.begin(), resources_.end(), h) == resources_.end()) {
                ReleaseResource(h);
            }
        }
    }

    // A bitmap header as the caller lays it out, with room for the masks after any version;
    // the bits hold every line the header and the call claim, as a caller's would.
    void dib_bits() {
        static constexpr uint32_t SIZES[] = {40, 52, 56, 108, 124, 12, 0};
        static constexpr uint32_t COMPRESSIONS[] = {0, BI_BITFIELDS, 1, 2};
        uint8_t header[DIB_HEADER_ROOM] = {};
        const std::vector<uint8_t> rest = in_.ConsumeBytes<uint8_t>(DIB_HEADER_ROOM);
        std::copy(rest.begin(), rest.end(), header);
        const int32_t width = in_.ConsumeIntegralInRange<int32_t>(-1, SIDE_LIMIT);
        int32_t height = in_.ConsumeIntegralInRange<int32_t>(-SIDE_LIMIT, SIDE_LIMIT);
        // INT32_MIN is forced half the time because its negation does not fit in 32 bits, a trap
        // for code that flips a top-down bitmap's negative height.
        if (in_.ConsumeBool()) height = INT32_MIN;
        auto put32 = [&header](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        // The fields are written over the random bytes, low byte first, so the rest of the header,
        // masks included, stays arbitrary.
        put32(0, in_.PickValueInArray(SIZES));
        put32(4, static_cast<uint32_t>(width));
        put32(8, static_cast<uint32_t>(height));
        if (in_.ConsumeBool()) {
            // The value is 0x00200001, stored as 01 00 20 00: the plane count at offset 12 and the
            // bit depth at offset 14. Without this branch both keep random bytes and seldom
            // describe a drawable bitmap.
            put32(12, 1u | 32u << 16);  // one plane, 32 bits
            put32(16, in_.PickValueInArray(COMPRESSIONS));
        }
        const uint32_t start_scan = in_.ConsumeIntegralInRange<uint32_t>(0, SIDE_LIMIT + 2);
        const uint32_t scan_lines = in_.ConsumeIntegralInRange<uint32_t>(0, SIDE_LIMIT + 2);
        const int64_t rows = height == INT32_MIN ? int64_t{1} << 31 : std::abs(int64_t{height});
        // The smaller of the two claims sets the buffer size. Height -10 with 20 scan lines gives
        // 10 lines, and at width 8 that is 320 bytes. Even for INT32_MIN the size stays small,
        // because scan_lines is at most 66.
        const size_t lines = static_cast<size_t>(std::min<int64_t>(scan_lines, rows));
        std::vector<uint8_t> bits(std::max<size_t>(lines * std::max(width, 0) * 4, 1));
        const std::vector<uint8_t> given = in_.ConsumeBytes<uint8_t>(bits.size());
        std::copy(given.begin(), given.end(), bits.begin());

        uint32_t dc = 0;
        if (!windows_.empty() && in_.ConsumeBool()) {
            dc = hd_port_device_context(pick(windows_).port);
        } else {
            // A made-up context value, which the library has to tell apart from those it issued.
            dc = in_.ConsumeIntegral<uint32_t>();
        }
        SetDIBitsToDevice(reinterpret_cast<HDC>(static_cast<uintptr_t>(dc)),
                          in_.ConsumeIntegralInRange<int>(-80, 80),
                          in_.ConsumeIntegralInRange<int>(-80, 80), in_.ConsumeIntegral<uint32_t>(),
                          in_.ConsumeIntegral<uint32_t>(), in_.ConsumeIntegral<int>(),
                          in_.ConsumeIntegral<int>(), start_scan, scan_lines,
                          in_.ConsumeBool() ? bits.data() : nullptr, header,
                          in_.ConsumeIntegralInRange<uint32_t>(0, 2));
    }

    void copy_bits() {
        // The two ports are picked independently, so they can be the same one and the copy can
        // overlap itself.
        const BitMap* from = GetPortBitMapForCopyBits(any_port());
        const BitMap* to = GetPortBitMapForCopyBits(any_port());
        const Rect source = rect();
        const Rect destination = rect();
        // Only a null mask is drawn; any other is refused without being read.
        RgnHandle mask = in_.ConsumeBool() ? reinterpret_cast<RgnHandle>(&gone_) : nullptr;
        CopyBits(from, to, in_.ConsumeBool() ? &source : nullptr, &destination,
                 in_.ConsumeIntegralInRange<int16_t>(0, 1), mask);
    }

    void paint() {
        // The colour and the rect are read before the operation is chosen, so all five cases
        // consume input alike. The calls act on the current port, which step sets through
        // SetGWorld.
        const RGBColor color{in_.ConsumeIntegral<uint16_t>(), in_.ConsumeIntegral<uint16_t>(),
                             in_.ConsumeIntegral<uint16_t>()};
        const Rect r = rect();
        switch (in_.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
                RGBForeColor(&color);
                return;
            case 1:
                RGBBackColor(&color);
                return;
            case 2:
                EraseRect(&r);
                return;
            case 3:
                MacFrameRect(&r);
                return;
            default:
                MacInvertRect(&r);
                return;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // The count check runs when this object is destroyed at the return, so every input is judged
    // by itself. An empty input still makes and destroys it, with no steps between.
    Drawing drawing(in);
    drawing.play();
    return 0;
}
