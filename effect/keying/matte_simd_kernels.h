// The vector row kernels, written once over a lane record `I` and compiled in each
// instruction set's own file (matte_simd_sse41.cpp, matte_simd_avx2.cpp), inside that file's
// target region.  This header includes nothing: everything it uses is declared before the
// region starts, so no inline function of another header is compiled for the wider set.
//
// `I` gives the vector type V of I::BYTES bytes and the operations below; with 32-byte
// vectors every shuffle, unpack and pack acts within each 16-byte half, and the kernels only
// pair operations that undo each other there, so every lane keeps to its pixel.
//
// A group is four vectors of pixels.  It is split into four byte vectors (alpha and the three
// channels), one byte a pixel; each 256-entry table is looked up 32 or 16 bytes at a time by
// byte shuffles of its sixteen 16-entry chunks, selected by the index's high bits through a
// tree of byte blends.  The keying rule runs on 16-bit lanes.  The new alpha bytes are put
// back into the loaded pixels, so the colour bytes are copied as they were.
//
// The arithmetic is the reference's, step for step, with these exact rewrites:
// - floor(y / 255) for 0 <= y <= 65534 is mulhi16(y + 1, 257), that is ((y + 1) * 257) >> 16;
//   every dividend of the keying rule is at most 65279.
// - keyed = floor(p * m3 / 65025) with p = m1 * m2: with p = 255 q + r (0 <= r < 255),
//   p * m3 / 65025 = (q * m3 + r * m3 / 255) / 255, and since q * m3 is whole,
//   keyed = floor((q * m3 + floor(r * m3 / 255)) / 255); every term fits in 16 bits.
// - The standard YUV tables' entries floor(k * i / d), and their negated forms, are
//   mulhi16(i, c) with c = 65536 k / d exactly when d is 128 and rounded up when d is 10 (the
//   excess stays below the smallest distance of k * i / 10 to the next whole number).
// - A Lab matrix row with its rounding constant is two 16-bit pair products, (r, g) and
//   (b, 1); (fx - fy) * 27694 is the pair product of (fx, fy) with (27694, -27694), and
//   likewise for b.  L is (fy + 8) >> 4 taken to 8 bits, which 16-bit lanes give exactly.

template <class I>
struct MatteSimd {
    using V = typename I::V;
    static constexpr int32_t BYTES = I::BYTES;
    static constexpr int32_t GROUP = BYTES;  // pixels a group: one byte of each per lane

    // ---- table lookup -------------------------------------------------------------------

    static V lookup(V index, const uint8_t (*chunks)[32]) {
        const V low = I::and_(index, I::set1_8(0x0F));
        // Bits 6, 5 and 4 of every byte moved to bit 7, which the blends test, by byte
        // additions (a byte added to itself is shifted left within the byte).
        const V bit6 = I::add8(index, index);
        const V bit5 = I::add8(bit6, bit6);
        const V bit4 = I::add8(bit5, bit5);
        V level1[8];
        for (int k = 0; k < 8; ++k) {
            level1[k] = I::blendv8(I::shuffle8(I::chunk(chunks[2 * k]), low),
                                   I::shuffle8(I::chunk(chunks[2 * k + 1]), low), bit4);
        }
        V level2[4];
        for (int k = 0; k < 4; ++k) level2[k] = I::blendv8(level1[2 * k], level1[2 * k + 1], bit5);
        const V level3a = I::blendv8(level2[0], level2[1], bit6);
        const V level3b = I::blendv8(level2[2], level2[3], bit6);
        return I::blendv8(level3a, level3b, index);
    }

    // ---- the pixels of a group ----------------------------------------------------------

    struct Group {
        V pixels[4];
        V alpha, c1, c2, c3;
    };

    static Group split(const uint8_t* in) {
        Group g;
        // Within each 16-byte half: the four alphas, then the four of each channel.
        const V order = I::pattern(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        V q[4];
        for (int k = 0; k < 4; ++k) {
            g.pixels[k] = I::load(in + k * BYTES);
            q[k] = I::shuffle8(g.pixels[k], order);
        }
        const V t0 = I::unpacklo32(q[0], q[1]);
        const V t1 = I::unpackhi32(q[0], q[1]);
        const V t2 = I::unpacklo32(q[2], q[3]);
        const V t3 = I::unpackhi32(q[2], q[3]);
        g.alpha = I::unpacklo64(t0, t2);
        g.c1 = I::unpackhi64(t0, t2);
        g.c2 = I::unpacklo64(t1, t3);
        g.c3 = I::unpackhi64(t1, t3);
        return g;
    }

    // Each pixel of the group with its alpha byte replaced from `alpha` (laid out as split
    // lays out the alphas).
    static void merge(uint8_t* out, const Group& g, V alpha) {
        const V keep = I::set1(static_cast<int32_t>(0xFFFFFF00u));
        const int8_t Z = -128;  // a shuffle index that gives zero
        const V spread[4] = {
            I::pattern(0, Z, Z, Z, 1, Z, Z, Z, 2, Z, Z, Z, 3, Z, Z, Z),
            I::pattern(4, Z, Z, Z, 5, Z, Z, Z, 6, Z, Z, Z, 7, Z, Z, Z),
            I::pattern(8, Z, Z, Z, 9, Z, Z, Z, 10, Z, Z, Z, 11, Z, Z, Z),
            I::pattern(12, Z, Z, Z, 13, Z, Z, Z, 14, Z, Z, Z, 15, Z, Z, Z),
        };
        for (int k = 0; k < 4; ++k) {
            I::store(out + k * BYTES,
                     I::or_(I::and_(g.pixels[k], keep), I::shuffle8(alpha, spread[k])));
        }
    }

    // ---- the keying rule ----------------------------------------------------------------

    // On 16-bit lanes: memberships m1, m2, m3 and alpha a, each 0..255.
    static V key16(V m1, V m2, V m3, V a) {
        const V k255 = I::set1_16(255);
        const V p = I::mullo16(m1, m2);
        const V q = I::div255_16(p);
        const V r = I::sub16(p, I::mullo16(q, k255));
        const V s = I::add16(I::mullo16(q, m3), I::div255_16(I::mullo16(r, m3)));
        const V keyed = I::div255_16(s);
        return I::div255_16(I::mullo16(I::sub16(k255, keyed), a));
    }

    // The even and the odd bytes of a byte vector as 16-bit lanes, and back.
    static V even(V bytes) { return I::and_(bytes, I::set1_16(0xFF)); }
    static V odd(V bytes) { return I::srli16(bytes, 8); }
    static V bytes_of(V even16, V odd16) { return I::or_(even16, I::slli16(odd16, 8)); }

    // On bytes: the new alpha of every pixel of a group.
    static V key8(V m1, V m2, V m3, V a) {
        return bytes_of(key16(even(m1), even(m2), even(m3), even(a)),
                        key16(odd(m1), odd(m2), odd(m3), odd(a)));
    }

    static void key_group(uint8_t* out, const Group& g, V c1, V c2, V c3, const MatteLookups& t) {
        merge(out, g,
              key8(lookup(c1, t.wide[0]), lookup(c2, t.wide[1]), lookup(c3, t.wide[2]), g.alpha));
    }

    // ---- RGB and YUV ----------------------------------------------------------------------

    static void rgb_group(const uint8_t* in, uint8_t* out, const MatteLookups& t) {
        const Group g = split(in);
        key_group(out, g, g.c1, g.c2, g.c3, t);
    }

    struct Yuv16 {
        V y, u, v;
    };
    // Y, U and V of 16-bit red, green and blue: the standard tables' sums.
    static Yuv16 yuv16(V r, V g, V b) {
        const V k127 = I::set1_16(127);
        // Y: 3i/10, 6i/10, i/10.  U: -15i/128, -29i/128, 44i/128.  V: 61i/128, -51i/128,
        // -10i/128.  Truncation toward zero of a negative entry is the negated floor.
        const V y = I::add16(I::add16(I::mulhi16(r, I::set1_16(19661)),
                                      I::mulhi16(g, I::set1_16(static_cast<int16_t>(39322)))),
                             I::mulhi16(b, I::set1_16(6554)));
        const V u = I::add16(I::sub16(I::sub16(k127, I::mulhi16(r, I::set1_16(7680))),
                                      I::mulhi16(g, I::set1_16(14848))),
                             I::mulhi16(b, I::set1_16(22528)));
        const V v = I::sub16(I::sub16(I::add16(k127, I::mulhi16(r, I::set1_16(31232))),
                                      I::mulhi16(g, I::set1_16(26112))),
                             I::mulhi16(b, I::set1_16(5120)));
        return {y, u, v};
    }

    static void yuv_group(const uint8_t* in, uint8_t* out, const MatteLookups& t) {
        const Group g = split(in);
        const Yuv16 e = yuv16(even(g.c1), even(g.c2), even(g.c3));
        const Yuv16 o = yuv16(odd(g.c1), odd(g.c2), odd(g.c3));
        key_group(out, g, bytes_of(e.y, o.y), bytes_of(e.u, o.u), bytes_of(e.v, o.v), t);
    }

    // ---- Lab ------------------------------------------------------------------------------
    //
    // A group is keyed in four sweeps: the linear values by plain table reads, packed as the
    // matrix wants them; the matrix on vectors, giving the curve indices; the lightness-curve
    // reads, again plain (vector gathers are slower than plain reads on common processors);
    // and L, a, b, the range lookups and the keying on vectors.  The curve values are stored as
    // packs32 leaves them, and packus16 of two such vectors gives the byte layout of split(), so
    // each group's values line up with its pixels without any further shuffle.

    // Two 16-bit factors in each 32-bit lane, for madd16.
    static V pair(int32_t lo, int32_t hi) {
        return I::set1(
            static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | static_cast<uint32_t>(lo)));
    }

    // One matrix row, (c_r r + c_g g + c_b b + 8192) >> 14, for two vectors of (r, g) and
    // (b, 1) pairs, as 16-bit lanes.
    static V matrix_row(const V* rg, const V* b1, const int32_t (&row)[3]) {
        const V crg = pair(row[0], row[1]);
        const V cb1 = pair(row[2], 1 << (LAB_MATRIX_SHIFT - 1));
        const V lo =
            I::srai32(I::add32(I::madd16(rg[0], crg), I::madd16(b1[0], cb1)), LAB_MATRIX_SHIFT);
        const V hi =
            I::srai32(I::add32(I::madd16(rg[1], crg), I::madd16(b1[1], cb1)), LAB_MATRIX_SHIFT);
        return I::packs32(lo, hi);
    }

    // ((d0 * k - d1 * k + round) >> shift) + 128, held to 0..255, for 16-bit d0, d1, with
    // round = 2^(shift - 1).
    static V scaled_difference(V d0, V d1, int32_t k, int shift) {
        const V factors = pair(k, -k);
        const V add = I::set1(1 << (shift - 1));
        const V k128 = I::set1(128);
        const V zero = I::zero();
        const V top = I::set1(255);
        const V lo = I::add32(
            I::srai32(I::add32(I::madd16(I::unpacklo16(d0, d1), factors), add), shift), k128);
        const V hi = I::add32(
            I::srai32(I::add32(I::madd16(I::unpackhi16(d0, d1), factors), add), shift), k128);
        return I::packs32(I::min32(I::max32(lo, zero), top), I::min32(I::max32(hi, zero), top));
    }

    static V load16(const uint16_t* p) { return I::load(reinterpret_cast<const uint8_t*>(p)); }

    // The plain reads stay plain: built from vector inserts and extracts they would cost
    // more than the reads themselves.
    __attribute__((noinline, optimize("no-tree-vectorize"))) static void linear_pairs(
        const uint8_t* in, const MatteLookups& t, uint32_t* rg, uint32_t* b1) {
        // Linear values: (r, g) and (b, 1) as 16-bit pairs.
        for (int32_t i = 0; i < GROUP; ++i) {
            rg[i] =
                static_cast<uint32_t>(t.gamma_rg[0][in[4 * i + 1]] + t.gamma_rg[1][in[4 * i + 2]]);
            b1[i] = static_cast<uint32_t>(t.gamma_b1[in[4 * i + 3]]);
        }
    }

    // `count` curve indices (a multiple of 4) replaced by the curve's values.
    __attribute__((noinline, optimize("no-tree-vectorize"))) static void curve_values(
        const int16_t* lab, uint16_t* curve, int32_t count) {
        for (int32_t i = 0; i < count; i += 4) curve_values4(lab, curve + i);
    }
    // Four indices read as one word: reading them one by one costs more than the curve
    // reads themselves.
    __attribute__((always_inline)) static inline void curve_values4(const int16_t* lab,
                                                                    uint16_t* curve) {
        uint64_t w;
        __builtin_memcpy(&w, curve, 8);
        curve[0] = static_cast<uint16_t>(lab[w & 0xFFFF]);
        curve[1] = static_cast<uint16_t>(lab[(w >> 16) & 0xFFFF]);
        curve[2] = static_cast<uint16_t>(lab[(w >> 32) & 0xFFFF]);
        curve[3] = static_cast<uint16_t>(lab[w >> 48]);
    }

    // The matrix: curve indices of X, Y and Z into curve[0], [1], [2] (GROUP each).  They
    // stay within the curve: the rows sum to 1.0 and linear values are at most 4095.
    static void matrix(const uint32_t* rg, const uint32_t* b1, uint16_t* curve) {
        constexpr int32_t LANES = BYTES / 4;  // 32-bit lanes a vector
        for (int32_t i = 0; i < GROUP; i += 2 * LANES) {
            const V pairs[2] = {I::load(reinterpret_cast<const uint8_t*>(rg + i)),
                                I::load(reinterpret_cast<const uint8_t*>(rg + i + LANES))};
            const V ones[2] = {I::load(reinterpret_cast<const uint8_t*>(b1 + i)),
                               I::load(reinterpret_cast<const uint8_t*>(b1 + i + LANES))};
            for (int k = 0; k < 3; ++k) {
                I::store(reinterpret_cast<uint8_t*>(curve + k * GROUP + i),
                         matrix_row(pairs, ones, LAB_MATRIX[k]));
            }
        }
    }

    // L, a and b of a group from its curve values, in the byte layout of split().
    static void lab_bytes(const uint16_t* curve, V& l8, V& a8, V& b8) {
        const V mask = I::set1_16(0xFF);
        const V eight = I::set1_16(8);
        V l[2], a[2], b[2];
        for (int h = 0; h < 2; ++h) {
            const V x = load16(curve + h * GROUP / 2);
            const V y = load16(curve + GROUP + h * GROUP / 2);
            const V z = load16(curve + 2 * GROUP + h * GROUP / 2);
            // L is stored as a byte: its low 8 bits.
            l[h] = I::and_(I::srai16(I::add16(y, eight), 4), mask);
            a[h] = scaled_difference(x, y, LAB_A_FACTOR, LAB_A_SHIFT);
            b[h] = scaled_difference(y, z, LAB_B_FACTOR, LAB_B_SHIFT);
        }
        l8 = I::packus16(l[0], l[1]);
        a8 = I::packus16(a[0], a[1]);
        b8 = I::packus16(b[0], b[1]);
    }

    // One group through the four sweeps, for a row's last, partial group.
    static void lab_group(const uint8_t* in, uint8_t* out, const MatteLookups& t) {
        alignas(32) uint32_t rg[GROUP];
        alignas(32) uint32_t b1[GROUP];
        alignas(32) uint16_t curve[3 * GROUP];
        linear_pairs(in, t, rg, b1);
        matrix(rg, b1, curve);
        curve_values(t.lab_curve, curve, 3 * GROUP);
        V l8, a8, b8;
        lab_bytes(curve, l8, a8, b8);
        key_group(out, split(in), l8, a8, b8, t);
    }

    // Whether a value of 16-bit lanes lies in a MatteRange (whose bounds fit 16 bits): the
    // difference taken to 16 bits is at most the span exactly when it is in 32 bits, since
    // curve indices and their differences lie within -4095..4095.
    static V in_range(V v, const MatteRange& r) {
        const V d = I::sub16(v, I::set1_16(static_cast<int16_t>(r.first)));
        return I::cmpeq16(I::minu16(d, I::set1_16(static_cast<int16_t>(r.span))), d);
    }

    // Whether any pixel of a group may have its alpha lowered, from its curve indices.
    static bool keyable(const uint16_t* curve, const MatteLookups& t) {
        V any = I::zero();
        for (int h = 0; h < 2; ++h) {
            const V x = load16(curve + h * GROUP / 2);
            const V y = load16(curve + GROUP + h * GROUP / 2);
            const V z = load16(curve + 2 * GROUP + h * GROUP / 2);
            const V unkeyed = I::or_(in_range(I::sub16(x, y), t.lab_unkeyed_xy),
                                     in_range(I::sub16(y, z), t.lab_unkeyed_yz));
            any = I::or_(any, I::andnot(unkeyed, in_range(y, t.lab_keyable_y)));
        }
        return !I::all_zero(any);
    }

    // Whole groups in a pipeline: while a group's values go through the vector steps, the
    // next group's plain reads are placed between those steps, so that the processor does
    // both kinds of work side by side.  Groups share nothing but the buffers, which are
    // written for group k + 1 only once group k has read them.  A group whose every pixel
    // keeps its alpha, as its curve indices tell (MatteLookups), is copied, with no curve
    // reads.
    static void lab_row(const uint8_t* in, uint8_t* out, int32_t count, const MatteLookups& t) {
        const int32_t groups = count / GROUP;
        if (groups > 0) {
            alignas(32) uint32_t rg[GROUP];
            alignas(32) uint32_t b1[GROUP];
            alignas(32) uint16_t curve[2][3 * GROUP];
            linear_pairs(in, t, rg, b1);
            matrix(rg, b1, curve[0]);
            bool keyed = keyable(curve[0], t);
            if (keyed) curve_values(t.lab_curve, curve[0], 3 * GROUP);
            for (int32_t k = 0; k < groups; ++k) {
                const uint16_t* now = curve[k & 1];
                uint16_t* next = curve[(k + 1) & 1];
                const bool more = k + 1 < groups;
                const uint8_t* next_in = in + 4 * (k + 1) * GROUP;
                if (!keyed) {
                    if (out != in) copy_group(in + 4 * k * GROUP, out + 4 * k * GROUP);
                    if (more) {
                        linear_pairs(next_in, t, rg, b1);
                        matrix(rg, b1, next);
                        keyed = keyable(next, t);
                        if (keyed) curve_values(t.lab_curve, next, 3 * GROUP);
                    }
                    continue;
                }
                V l8, a8, b8;
                lab_bytes(now, l8, a8, b8);
                if (more) linear_pairs(next_in, t, rg, b1);
                const Group g = split(in + 4 * k * GROUP);
                const V m1 = lookup(l8, t.wide[0]);
                if (more) matrix(rg, b1, next);
                keyed = more && keyable(next, t);
                const V m2 = lookup(a8, t.wide[1]);
                if (keyed) curve_values(t.lab_curve, next, 3 * GROUP / 2);
                const V m3 = lookup(b8, t.wide[2]);
                if (keyed) curve_values(t.lab_curve, next + 3 * GROUP / 2, 3 * GROUP / 2);
                merge(out + 4 * k * GROUP, g, key8(m1, m2, m3, g.alpha));
            }
        }
        const int32_t done = groups * GROUP;
        if (done < count) row<GROUP, lab_group>(in + 4 * done, out + 4 * done, count - done, t);
    }

    static void copy_group(const uint8_t* in, uint8_t* out) {
        for (int k = 0; k < 4; ++k) I::store(out + k * BYTES, I::load(in + k * BYTES));
    }

    // ---- rows -------------------------------------------------------------------------------

    // Whole units in place; the last partial unit through a zeroed buffer, so that nothing
    // past `count` pixels is read or written.  `t` is what a unit reads besides the pixels.
    template <int32_t UNIT, typename Tables, void (*Unit)(const uint8_t*, uint8_t*, const Tables&)>
    static void units(const uint8_t* in, uint8_t* out, int32_t count, const Tables& t) {
        int32_t i = 0;
        for (; i + UNIT <= count; i += UNIT) Unit(in + 4 * i, out + 4 * i, t);
        if (i < count) {
            alignas(32) uint8_t buffer[4 * UNIT] = {};
            const int32_t rest = count - i;
            for (int32_t k = 0; k < 4 * rest; ++k) buffer[k] = in[4 * i + k];
            Unit(buffer, buffer, t);
            for (int32_t k = 0; k < 4 * rest; ++k) out[4 * i + k] = buffer[k];
        }
    }

    template <int32_t UNIT, void (*Unit)(const uint8_t*, uint8_t*, const MatteLookups&)>
    static void row(const uint8_t* in, uint8_t* out, int32_t count, const MatteLookups& t) {
        units<UNIT, MatteLookups, Unit>(in, out, count, t);
    }

    static constexpr MatteKernels kernels() {
        return {row<GROUP, rgb_group>, row<GROUP, yuv_group>, lab_row};
    }
};
