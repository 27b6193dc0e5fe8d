// The vector row kernels, written once over a lane-width record `I` and compiled in each
// instruction set's own file (matte_simd_sse41.cpp, matte_simd_avx2.cpp), inside that file's
// target region.  This header includes nothing: everything it uses is declared before the
// region starts, so no inline function of another header is compiled for the wider set.
//
// `I` gives the vector type V of I::W 32-bit lanes and the operations below.  A pixel is one
// 32-bit lane, little-endian: alpha in bits 0-7, channels 1, 2, 3 in bits 8-15, 16-23, 24-31.
// Two vectors are keyed together so that the keying rule runs in 16-bit lanes (2W values).
//
// The arithmetic is the reference's, step for step, with these exact rewrites:
// - floor(y / 255) for 0 <= y <= 65535 is mulhi16(y, 0x8081) >> 7 (that is, y * 0x8081 >> 23).
// - keyed = floor(p * m3 / 65025) with p = m1 * m2: with p = 255 q + r (0 <= r < 255),
//   p * m3 / 65025 = (q * m3 + r * m3 / 255) / 255, and since q * m3 is whole,
//   keyed = floor((q * m3 + floor(r * m3 / 255)) / 255); every term fits in 16 bits.
// - The YUV tables' entries floor(k * i / d), and their negated forms, are mulhi16(i, c) with
//   c = 65536 k / d exactly when d is 128 and rounded up when d is 10 (the excess stays below
//   the smallest distance of k * i / 10 to the next whole number for i <= 255).

template <class I>
struct MatteSimd {
    using V = typename I::V;
    static constexpr int W = I::W;

    static V channel(V pixels, int shift) {
        return I::and_(I::srli32(pixels, shift), I::set1(0xFF));
    }

    // The keying rule on 16-bit lanes: memberships m1, m2, m3 and alpha a, each 0..255.
    static V key16(V m1, V m2, V m3, V a) {
        const V k255 = I::set1_16(255);
        const V p = I::mullo16(m1, m2);
        const V q = I::div255_16(p);
        const V r = I::sub16(p, I::mullo16(q, k255));
        const V s = I::add16(I::mullo16(q, m3), I::div255_16(I::mullo16(r, m3)));
        const V keyed = I::div255_16(s);
        return I::div255_16(I::mullo16(I::sub16(k255, keyed), a));
    }

    // The output pixels: the input's with bits 0-7 replaced by the new alpha (32-bit lanes).
    static void store_pair(uint8_t* out, V v0, V v1, V alpha16) {
        const V keep = I::set1(static_cast<int32_t>(0xFFFFFF00u));
        I::store(out, I::or_(I::and_(v0, keep), I::unpacklo16(alpha16)));
        I::store(out + 4 * W, I::or_(I::and_(v1, keep), I::unpackhi16(alpha16)));
    }

    static void finish(uint8_t* out, V v0, V v1, V m1a, V m1b, V m2a, V m2b, V m3a, V m3b) {
        const V mask = I::set1(0xFF);
        const V a = I::pack32(I::and_(v0, mask), I::and_(v1, mask));
        const V alpha = key16(I::pack32(m1a, m1b), I::pack32(m2a, m2b), I::pack32(m3a, m3b), a);
        store_pair(out, v0, v1, alpha);
    }

    static void rgb_block(const uint8_t* in, uint8_t* out, const MatteLookups& t) {
        const V v0 = I::load(in);
        const V v1 = I::load(in + 4 * W);
        const V m1a = I::gather(t.m1, channel(v0, 8));
        const V m1b = I::gather(t.m1, channel(v1, 8));
        const V m2a = I::gather(t.m2, channel(v0, 16));
        const V m2b = I::gather(t.m2, channel(v1, 16));
        const V m3a = I::gather(t.m3, I::srli32(v0, 24));
        const V m3b = I::gather(t.m3, I::srli32(v1, 24));
        finish(out, v0, v1, m1a, m1b, m2a, m2b, m3a, m3b);
    }

    static void yuv_block(const uint8_t* in, uint8_t* out, const MatteLookups& t) {
        const V v0 = I::load(in);
        const V v1 = I::load(in + 4 * W);
        const V r = I::pack32(channel(v0, 8), channel(v1, 8));
        const V g = I::pack32(channel(v0, 16), channel(v1, 16));
        const V b = I::pack32(I::srli32(v0, 24), I::srli32(v1, 24));
        const V k127 = I::set1_16(127);
        // Y: 3i/10, 6i/10, i/10.  U: -15i/128, -29i/128, 44i/128.  V: 61i/128, -51i/128,
        // -10i/128.  Truncation toward zero of a negative entry is the negated floor.
        const V y =
            I::add16(I::add16(I::mulhi16(r, I::set1_16(19661)), I::mulhi16(g, I::set1_16(39322))),
                     I::mulhi16(b, I::set1_16(6554)));
        const V u = I::add16(I::sub16(I::sub16(k127, I::mulhi16(r, I::set1_16(7680))),
                                      I::mulhi16(g, I::set1_16(14848))),
                             I::mulhi16(b, I::set1_16(22528)));
        const V v = I::sub16(I::sub16(I::add16(k127, I::mulhi16(r, I::set1_16(31232))),
                                      I::mulhi16(g, I::set1_16(26112))),
                             I::mulhi16(b, I::set1_16(5120)));
        const V m1a = I::gather(t.m1, I::unpacklo16(y));
        const V m1b = I::gather(t.m1, I::unpackhi16(y));
        const V m2a = I::gather(t.m2, I::unpacklo16(u));
        const V m2b = I::gather(t.m2, I::unpackhi16(u));
        const V m3a = I::gather(t.m3, I::unpacklo16(v));
        const V m3b = I::gather(t.m3, I::unpackhi16(v));
        finish(out, v0, v1, m1a, m1b, m2a, m2b, m3a, m3b);
    }

    // Two 16-bit factors in each 32-bit lane, for madd16.
    static V pair(int32_t lo, int32_t hi) {
        return I::set1(
            static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | static_cast<uint32_t>(lo)));
    }

    // L, a and b of W pixels, as the three channel values 0..255 in 32-bit lanes.
    static void lab_of(V pixels, const MatteLookups& t, V& l, V& a, V& b) {
        const V r = I::gather(t.gamma, channel(pixels, 8));
        const V g = I::gather(t.gamma, channel(pixels, 16));
        const V bl = I::gather(t.gamma, I::srli32(pixels, 24));
        // Linear values are 0..4095, so (r, g) and (b, 1) pack into 16-bit pairs and each row
        // of the matrix, with its rounding constant, is two pair products.
        const V rg = I::or_(r, I::slli32(g, 16));
        const V b1 = I::or_(bl, I::set1(1 << 16));
        const V ix = I::srai32(
            I::add32(I::madd16(rg, pair(7751, 5452)), I::madd16(b1, pair(3181, 8192))), 14);
        const V iy = I::srai32(
            I::add32(I::madd16(rg, pair(4008, 11011)), I::madd16(b1, pair(1365, 8192))), 14);
        const V iz = I::srai32(
            I::add32(I::madd16(rg, pair(379, 2124)), I::madd16(b1, pair(13881, 8192))), 14);
        const V fx = I::gather_i16(t.lab_curve, ix);
        const V fy = I::gather_i16(t.lab_curve, iy);
        const V fz = I::gather_i16(t.lab_curve, iz);
        const V zero = I::set1(0);
        const V top = I::set1(255);
        const V k128 = I::set1(128);
        // L is stored as a byte: its low 8 bits index the table.
        l = I::and_(I::srai32(I::add32(fy, I::set1(8)), 4), top);
        a = I::add32(
            I::srai32(I::add32(I::mullo32(I::sub32(fx, fy), I::set1(27694)), I::set1(131072)), 18),
            k128);
        a = I::min32(I::max32(a, zero), top);
        b = I::add32(
            I::srai32(I::add32(I::mullo32(I::sub32(fy, fz), I::set1(22156)), I::set1(262144)), 19),
            k128);
        b = I::min32(I::max32(b, zero), top);
    }

    static void lab_block(const uint8_t* in, uint8_t* out, const MatteLookups& t) {
        const V v0 = I::load(in);
        const V v1 = I::load(in + 4 * W);
        V l0, a0, b0, l1, a1, b1;
        lab_of(v0, t, l0, a0, b0);
        lab_of(v1, t, l1, a1, b1);
        finish(out, v0, v1, I::gather(t.m1, l0), I::gather(t.m1, l1), I::gather(t.m2, a0),
               I::gather(t.m2, a1), I::gather(t.m3, b0), I::gather(t.m3, b1));
    }

    // Whole blocks in place; the last partial block through a zeroed buffer, so that nothing
    // past `count` pixels is read or written.
    template <void (*Block)(const uint8_t*, uint8_t*, const MatteLookups&)>
    static void row(const uint8_t* in, uint8_t* out, int32_t count, const MatteLookups& t) {
        constexpr int32_t BLOCK = 2 * W;
        int32_t i = 0;
        for (; i + BLOCK <= count; i += BLOCK) Block(in + 4 * i, out + 4 * i, t);
        if (i < count) {
            alignas(32) uint8_t buffer[4 * BLOCK] = {};
            const int32_t rest = count - i;
            for (int32_t k = 0; k < 4 * rest; ++k) buffer[k] = in[4 * i + k];
            Block(buffer, buffer, t);
            for (int32_t k = 0; k < 4 * rest; ++k) out[4 * i + k] = buffer[k];
        }
    }

    static constexpr MatteKernels kernels() {
        return {row<rgb_block>, row<yuv_block>, row<lab_block>};
    }
};
