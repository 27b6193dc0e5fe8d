// Pointer blocks, resources, the fault hook and the counts the host balances.
#include <functional>

#include "drawing/drawing_fixture.h"

namespace drawing_test {
namespace {

using Blocks = DrawingTest;

TEST_F(Blocks, NewPtrClearGivesZeroedCountedBlocksThatDisposeReturns) {
    // Dirty the heap first so that a block that merely happens to be fresh memory is not
    // mistaken for a cleared one.
    {
        // This heap-allocated fill is freed before the blocks are made, so NewPtrClear may be
        // handed memory full of 'x' and has to clear it itself.
        std::vector<char> dirt(4096, 'x');
        ASSERT_EQ(dirt[0], 'x');
    }
    Ptr block = NewPtrClear(2304);
    // A size of zero still gives a live block with an address of its own. It counts towards the
    // two below and has to be disposed like the other.
    Ptr empty = NewPtrClear(0);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(block, empty);
    EXPECT_EQ(counts().blocks, before.blocks + 2);
    // ASSERT ends the test at the first nonzero byte, so one bad block does not print up to 2304
    // failures.
    for (int i = 0; i < 2304; ++i) ASSERT_EQ(block[i], 0) << i;
    std::memset(block, 0x5A, 2304);  // the whole block is the caller's to write
    DisposePtr(block);
    DisposePtr(empty);
    EXPECT_EQ(counts().blocks, before.blocks);
}

TEST_F(Blocks, DisposingWhatIsNoLiveBlockIsCountedNotDone) {
    Ptr block = NewPtrClear(64);
    ASSERT_NE(block, nullptr);
    DisposePtr(block);
    char on_stack[16] = {};
    // The table holds null for "inside a block" because live does not exist yet. The loop picks
    // that row out by its text, so changing the label would silently turn it into a second null
    // case.
    const std::pair<const char*, Ptr> cases[] = {
        {"disposed twice", block},
        {"never allocated", on_stack},
        {"inside a block", nullptr},  // filled below
        {"null", nullptr},
    };
    // Made after block was disposed and with the same size, so it may land on the old address. The
    // first case then also shows that a second dispose does not free the newcomer.
    Ptr live = NewPtrClear(64);
    ASSERT_NE(live, nullptr);
    // The pair is copied out of the const array, which is why ptr can be replaced here without
    // changing the table.
    for (auto [what, ptr] : cases) {
        if (std::string(what) == "inside a block") ptr = live + 8;
        const int32_t misuse = misuse_so_far();
        DisposePtr(ptr);
        EXPECT_EQ(misuse_so_far(), misuse + 1) << what;
        // The one extra block is live. A bad dispose must add one misuse and leave this count
        // alone.
        EXPECT_EQ(counts().blocks, before.blocks + 1) << what;
    }
    // The live block is still intact and still disposable.
    EXPECT_EQ(live[0], 0);
    DisposePtr(live);
    // One misuse for each row of the table. Tests that misuse the library on purpose state the
    // total here, so a new case has to raise it.
    expected_misuse = 4;
}

// A stale pointer must never reach a newer block, even one of the same size made right after
// (the allocator underneath likes to hand the same address out again).
TEST_F(Blocks, AStaleDisposeNeverFreesANewerBlock) {
    std::vector<Ptr> stale;
    // Eight equal blocks are freed together and eight more of that size are made, which gives
    // reused addresses many chances to show up.
    for (int i = 0; i < 8; ++i) stale.push_back(NewPtrClear(2304));
    for (Ptr p : stale) DisposePtr(p);
    std::vector<Ptr> fresh;
    for (int i = 0; i < 8; ++i) fresh.push_back(NewPtrClear(2304));
    for (Ptr p : stale) DisposePtr(p);
    // This compares with a plain 8, not with a difference, so it relies on the misuse count
    // standing at zero when the test starts.
    EXPECT_EQ(misuse_so_far(), 8);
    EXPECT_EQ(counts().blocks, before.blocks + 8);
    for (Ptr p : fresh) {
        // A count of eight live blocks does not prove that the right ones survived. Reading every
        // byte also shows that the stale disposes left the contents alone.
        for (int i = 0; i < 2304; ++i) ASSERT_EQ(p[i], 0);
        DisposePtr(p);
    }
    expected_misuse = 8;
}

TEST_F(Blocks, WritingPastTheEndIsReportedAtDispose) {
    Ptr block = NewPtrClear(2304);
    ASSERT_NE(block, nullptr);
    // Valid indexes run from 0 to 2303, so this is the smallest possible overrun: one byte,
    // directly behind the block. The value must be nonzero to differ from cleared memory.
    block[2304] = 1;
    DisposePtr(block);
    // The damaged block is still released. The overrun is reported in addition to the dispose, not
    // in place of it.
    EXPECT_EQ(counts().blocks, before.blocks);
    // The test looks for these words in the library's message, so rewording the message there
    // means changing them here too.
    EXPECT_NE(std::string(hd_last_misuse()).find("past the end"), std::string::npos);
    expected_misuse = 1;
}

TEST_F(Blocks, NegativeSizeGivesNullAndIsCounted) {
    EXPECT_EQ(NewPtrClear(-1), nullptr);
    EXPECT_EQ(counts().blocks, before.blocks);
    expected_misuse = 1;
}

using Resources = DrawingTest;

TEST_F(Resources, Get1ResourceAsksTheFinderAndHandsOutACopy) {
    ResourceStore store;
    store.items[{PICT, 128}] = {1, 2, 3, 4, 5};
    // The finder gets the address of a local store as its context, so it may only be asked while
    // that store is alive.
    hd_set_resource_finder(&ResourceStore::find, &store);
    Handle first = Get1Resource(PICT, 128);
    Handle second = Get1Resource(PICT, 128);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Two requests for the same resource ask the finder twice. Nothing is answered from an earlier
    // copy, which is also why two resources are counted as live.
    ASSERT_EQ(store.asked.size(), 2u);
    EXPECT_EQ(store.asked[0], std::make_pair(PICT, int16_t{128}));
    EXPECT_EQ(counts().resources, before.resources + 2);
    // Each handle holds its own copy: changing the source or one copy changes no other.
    EXPECT_NE(*first, reinterpret_cast<char*>(store.items[{PICT, 128}].data()));
    // The source's first byte goes from 1 to 9 and the second copy's next byte from 2 to 7. The
    // first copy must still read 1, 2, 3, 4, 5.
    store.items[{PICT, 128}][0] = 9;
    (*second)[1] = 7;
    EXPECT_EQ(std::vector<char>(*first, *first + 5), (std::vector<char>{1, 2, 3, 4, 5}));
    ReleaseResource(first);
    ReleaseResource(second);
    EXPECT_EQ(counts().resources, before.resources);
}

TEST_F(Resources, MissingResourcesGiveNull) {
    ResourceStore store;
    store.items[{PICT, 128}] = {1};
    // This has to come before the finder is set, as it covers the state in which there is nobody
    // to ask.
    EXPECT_EQ(Get1Resource(PICT, 128), nullptr) << "no finder set";
    hd_set_resource_finder(&ResourceStore::find, &store);
    // First the right type with a wrong id, then the right id with a wrong type: both halves of
    // the key must match.
    EXPECT_EQ(Get1Resource(PICT, 129), nullptr);
    EXPECT_EQ(Get1Resource(HOST_FOURCC('S', 'T', 'R', ' '), 128), nullptr);
    EXPECT_EQ(counts().resources, before.resources);
}

TEST_F(Resources, ReleasingWhatIsNoLiveResourceIsCounted) {
    ResourceStore store;
    store.items[{PICT, 128}] = {1, 2};
    hd_set_resource_finder(&ResourceStore::find, &store);
    Handle handle = Get1Resource(PICT, 128);
    ASSERT_NE(handle, nullptr);
    ReleaseResource(handle);
    ReleaseResource(handle);
    // The address of this local has the type of a Handle, but Get1Resource never gave it out, so
    // releasing it must be counted.
    char* master = nullptr;
    ReleaseResource(&master);
    ReleaseResource(nullptr);
    EXPECT_EQ(counts().resources, before.resources);
    // The second release, the home-made handle and the null handle count one each.
    expected_misuse = 3;
}

// Each failable call, made to fail through the hook: it fails the way it would out of memory,
// leaves nothing alive, and the hook is asked under the call's own name.
struct FaultCase {
    // Used both as the name to fail and as the name looked for in plan.asked, so it must be
    // spelled exactly as the library passes it to the hook.
    const char* call;
    // Undoing a success matters because each attempt runs once for every failing call, and
    // leftovers would build up from round to round.
    std::function<bool()> attempt;  // true when the call succeeded (and was undone)
};

TEST_F(Resources, TheFaultHookMakesEachFailableCallFail) {
    ResourceStore store;
    store.items[{PICT, 128}] = {1};
    hd_set_resource_finder(&ResourceStore::find, &store);
    Surface surface(0, 0, 4, 4);  // made before any call is failed
    ASSERT_EQ(surface.result, 0);
    const FaultCase cases[] = {
        {"NewPtrClear",
         [] {
             Ptr p = NewPtrClear(2304);
             if (p != nullptr) DisposePtr(p);
             return p != nullptr;
         }},
        {"NewGWorld",
         [] {
             // Starts as a bogus non-null value, so the check below proves that a failing
             // NewGWorld itself stores null.
             GWorldPtr world = reinterpret_cast<GWorldPtr>(1);
             const Rect bounds{0, 0, 22, 76};
             const OSErr result = NewGWorld(&world, 1, &bounds, nullptr, nullptr, 0);
             EXPECT_TRUE(result == 0 || result == -108) << result;
             EXPECT_EQ(result == 0, world != nullptr);
             if (world != nullptr) DisposeGWorld(world);
             return result == 0;
         }},
        {"Get1Resource",
         [] {
             Handle h = Get1Resource(PICT, 128);
             if (h != nullptr) ReleaseResource(h);
             return h != nullptr;
         }},
        {"LockPixels",
         [&surface] {
             PixMapHandle pixels = GetPortPixMap(surface.world);
             const bool locked = LockPixels(pixels) != 0;
             // A refused lock must not be counted. The surface is unlocked after each attempt, so
             // the count is 1 after a success and 0 after a failure.
             EXPECT_EQ(counts().locked_pixels - (locked ? 1 : 0), 0);
             UnlockPixels(pixels);
             return locked;
         }},
    };
    for (const FaultCase& failing : cases) {
        FaultPlan plan;
        plan.failing = {failing.call};
        hd_set_fault_hook(&FaultPlan::hook, &plan);
        // With one name failing, all four calls are tried. That makes sixteen attempts, of which
        // only the four that meet their own name may fail.
        for (const FaultCase& other : cases) {
            // Cleared for each attempt, so that a question left over from an earlier call cannot
            // satisfy the search below.
            plan.asked.clear();
            const bool succeeded = other.attempt();
            EXPECT_EQ(succeeded, std::string(other.call) != failing.call)
                << other.call << " while failing " << failing.call;
            // The hook must be asked on success as well as on failure; otherwise a host could not
            // pick the moment at which a call fails.
            EXPECT_NE(std::find(plan.asked.begin(), plan.asked.end(), other.call), plan.asked.end())
                << other.call << " did not ask the hook";
        }
        // The hook holds the address of plan, which ends with this round of the loop, so it has to
        // be removed first.
        hd_set_fault_hook(nullptr, nullptr);
    }
}

using Ports = DrawingTest;

TEST_F(Ports, NewGWorldMakesOneBitAndColourSurfacesAndRefusesTheRest) {
    // The arguments follow the order of a Rect: top, left, bottom, right. The size is therefore 76
    // wide and 22 high, as checked below.
    Surface one(0, 0, 22, 76);
    ASSERT_EQ(one.result, 0);
    int32_t width = 0, height = 0;
    hd_port_size(one.world, &width, &height);
    EXPECT_EQ(width, 76);
    EXPECT_EQ(height, 22);
    EXPECT_EQ(hd_port_pixel(one.world, 75, 21), 0) << "a new surface is clear";
    // Columns run from 0 to 75, so x 76 is the first one outside and gives -1, which cannot be
    // confused with a pixel value of 0 or 1.
    EXPECT_EQ(hd_port_pixel(one.world, 76, 0), -1);
    Surface colour(0, 0, 2, 2, 32);
    ASSERT_EQ(colour.result, 0);
    EXPECT_EQ(counts().surfaces, before.surfaces + 2);
    struct Case {
        const char* what;
        int16_t depth;
        Rect bounds;
        OSErr result;
    };
    // An unsupported depth and unusable bounds give different results, -108 and -50. These four
    // refusals are not counted as misuse; only the two calls with null arguments further down are.
    const Case cases[] = {
        {"depth 8", 8, {0, 0, 4, 4}, -108},
        {"depth 16", 16, {0, 0, 4, 4}, -108},
        {"empty bounds", 1, {0, 0, 0, 4}, -50},
        {"inside-out bounds", 1, {4, 4, 0, 0}, -50},
    };
    for (const Case& c : cases) {
        GWorldPtr world = reinterpret_cast<GWorldPtr>(1);
        EXPECT_EQ(NewGWorld(&world, c.depth, &c.bounds, nullptr, nullptr, 0), c.result) << c.what;
        EXPECT_EQ(world, nullptr) << c.what;
    }
    GWorldPtr world = nullptr;
    EXPECT_NE(NewGWorld(&world, 1, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_NE(NewGWorld(nullptr, 1, &one.bounds, nullptr, nullptr, 0), 0);
    EXPECT_EQ(counts().surfaces, before.surfaces + 2);
    expected_misuse = 2;
}

TEST_F(Ports, GetAndSetGWorldKeepThePortAndDeviceAndRefuseDeadPorts) {
    Window window(2, 2);
    // An invented value that stands for no real device. The test only asks that GetGWorld hands it
    // back unchanged.
    const auto device = reinterpret_cast<GDHandle>(uintptr_t{0x1230});
    SetGWorld(window.port, device);
    CGrafPtr port = nullptr;
    GDHandle got = nullptr;
    GetGWorld(&port, &got);
    EXPECT_EQ(port, window.port);
    EXPECT_EQ(got, device);

    GWorldPtr surface = nullptr;
    const Rect bounds{0, 0, 2, 2};
    ASSERT_EQ(NewGWorld(&surface, 1, &bounds, nullptr, nullptr, 0), 0);
    SetGWorld(surface, nullptr);
    GetGWorld(&port, &got);
    EXPECT_EQ(port, surface);
    EXPECT_EQ(got, nullptr);
    // The surface is disposed while it is the current port, so the library has to drop it as
    // current. Its pointer is kept as the dead port for the checks below.
    DisposeGWorld(surface);
    GetGWorld(&port, &got);
    EXPECT_EQ(port, nullptr) << "the disposed surface is no longer current";

    // Gives the refusals below a known current port, so that a wrong switch can be told from no
    // switch.
    SetGWorld(window.port, nullptr);
    const std::pair<const char*, CGrafPtr> refused[] = {
        {"a disposed surface", surface},
        {"a pixel map", reinterpret_cast<CGrafPtr>(GetPortPixMap(window.port))},
        {"a bitmap",
         reinterpret_cast<CGrafPtr>(const_cast<BitMap*>(GetPortBitMapForCopyBits(window.port)))},
        {"a made-up pointer", reinterpret_cast<CGrafPtr>(&port)},
    };
    for (auto [what, dead] : refused) {
        const int32_t misuse = misuse_so_far();
        SetGWorld(dead, nullptr);
        EXPECT_EQ(misuse_so_far(), misuse + 1) << what;
        GetGWorld(&port, &got);
        EXPECT_EQ(port, window.port) << what << ": the current port stays";
    }
    DisposeGWorld(surface);
    DisposeGWorld(window.port);  // a window port is the host's, not a surface
    EXPECT_EQ(counts().window_ports, before.window_ports + 1);
    EXPECT_EQ(GetPortPixMap(surface), nullptr);
    EXPECT_EQ(GetPortBitMapForCopyBits(surface), nullptr);
    SetGWorld(nullptr, nullptr);
    // Four refused ports, two refused disposes and two map lookups on the dead surface. Setting a
    // null port is allowed and adds nothing.
    expected_misuse = 8;
}

using Counts = DrawingTest;

// The calls the module makes to build and free its tool surface, in its order; the counts
// return to where they were and nothing is misused.
TEST_F(Counts, TheModulesSurfaceRoundTripBalances) {
    ResourceStore store;
    // A picture of two pixels in one row, black then white. Stretched over 76 columns, each pixel
    // covers 38 of them.
    store.items[{PICT, 128}] = make_picture({{{0, 0, 0}, {255, 255, 255}}});
    hd_set_resource_finder(&ResourceStore::find, &store);
    Window panel(8, 8);
    SetGWorld(panel.port, nullptr);

    Ptr yuv = NewPtrClear(2304);
    ASSERT_NE(yuv, nullptr);
    CGrafPtr saved_port = nullptr;
    GDHandle saved_device = nullptr;
    GetGWorld(&saved_port, &saved_device);
    Rect rect;
    MacSetRect(&rect, 0, 0, 76, 22);
    GWorldPtr surface = nullptr;
    ASSERT_EQ(NewGWorld(&surface, 1, &rect, nullptr, nullptr, 0), 0);
    PixMapHandle pixels = GetPortPixMap(surface);
    EXPECT_TRUE(LockPixels(pixels));
    SetGWorld(surface, nullptr);
    EraseRect(&rect);
    // The picture is drawn after this unlock, so drawing into the surface must not depend on its
    // pixels being locked.
    UnlockPixels(pixels);
    Handle picture = Get1Resource(PICT, 128);
    ASSERT_NE(picture, nullptr);
    DrawPicture(picture, &rect);
    ReleaseResource(picture);
    SetGWorld(saved_port, saved_device);
    // Taken while yuv and surface are still alive but after the picture was released and the
    // pixels unlocked, so only blocks, surfaces and the panel's port are up by one.
    HdCounts mid = counts();
    EXPECT_EQ(mid.blocks, before.blocks + 1);
    EXPECT_EQ(mid.surfaces, before.surfaces + 1);
    EXPECT_EQ(mid.resources, before.resources);
    EXPECT_EQ(mid.locked_pixels, before.locked_pixels);
    EXPECT_EQ(mid.window_ports, before.window_ports + 1);
    EXPECT_EQ(hd_port_pixel(surface, 0, 0), 1);    // black half of the picture
    EXPECT_EQ(hd_port_pixel(surface, 75, 21), 0);  // white half

    GetGWorld(&saved_port, &saved_device);
    DisposeGWorld(surface);
    SetGWorld(saved_port, saved_device);
    DisposePtr(yuv);
    CGrafPtr now = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&now, &device);
    EXPECT_EQ(now, panel.port);
    SetGWorld(nullptr, nullptr);
}

TEST_F(Counts, LocksAreAStateOfTheSurface) {
    Surface surface(0, 0, 4, 4);
    PixMapHandle pixels = GetPortPixMap(surface.world);
    ASSERT_NE(pixels, nullptr);
    EXPECT_TRUE(LockPixels(pixels));
    // Locks do not nest. A second lock succeeds but the surface counts once, and a single unlock
    // is enough to clear it.
    EXPECT_TRUE(LockPixels(pixels));
    EXPECT_EQ(counts().locked_pixels, before.locked_pixels + 1);
    UnlockPixels(pixels);
    EXPECT_EQ(counts().locked_pixels, before.locked_pixels);
    UnlockPixels(pixels);  // harmless
    EXPECT_EQ(counts().locked_pixels, before.locked_pixels);
    // Disposing a locked surface takes its lock with it.
    EXPECT_TRUE(LockPixels(pixels));
    DisposeGWorld(surface.world);
    // Takes the dead surface out of the helper's hands. Another DisposeGWorld on it would be one
    // more misuse, and the test allows only the LockPixels below.
    surface.world = nullptr;
    EXPECT_EQ(counts().locked_pixels, before.locked_pixels);
    EXPECT_FALSE(LockPixels(pixels));  // the pixel map died with its surface
    expected_misuse = 1;
}

TEST_F(Counts, StillDownAsksTheHostsHook) {
    EXPECT_FALSE(StillDown()) << "no hook: the button is up";
    int polls = 0;
    hd_set_still_down(
        [](void* context) -> Boolean {
            int& n = *static_cast<int*>(context);
            // The counter reaches 1 and 2 on the first two polls, which answer 7, and 3 on the
            // third, which answers 0. StillDown must turn each 7 into a plain 1.
            return ++n < 3 ? 7 : 0;  // any nonzero answer means held
        },
        &polls);
    EXPECT_EQ(StillDown(), 1);
    EXPECT_EQ(StillDown(), 1);
    EXPECT_EQ(StillDown(), 0);
    // Each StillDown asks the hook exactly once. The call made before the hook was set left no
    // trace here.
    EXPECT_EQ(polls, 3);
}

}  // namespace
}  // namespace drawing_test
