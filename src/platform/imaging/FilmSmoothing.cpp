#include "platform/imaging/FilmSmoothing.h"

#include "platform/imaging/FilmInternal.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLET_WIDE_SMOOTHING 1
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace film_internal;

namespace {

// The square a pixel is compared with is 15 x 15: its sums of 8-bit levels
// fit 16 bits, and it spans a 4:2:0 JPEG's colour blocks (16 pixels) nearly.
constexpr int kSmoothHalf = 7;
constexpr int kSmoothSide = 2 * kSmoothHalf + 1;
constexpr int kSmoothCount = kSmoothSide * kSmoothSide;


// Each byte's sum over the rows of the square, moved down one row: bytes
// [from, to) of the row.
inline void MoveSums(std::uint16_t* __restrict sums, const std::uint8_t* __restrict entering,
                     const std::uint8_t* __restrict leaving, int from, int to) {
    for (int i = from; i < to; ++i)
        sums[i] = static_cast<std::uint16_t>(sums[i] + entering[i] - leaving[i]);
}

QUILLET_CLONES void MoveColumnSums(std::uint16_t* __restrict sums,
                                   const std::uint8_t* __restrict entering,
                                   const std::uint8_t* __restrict leaving, int bytes) {
    MoveSums(sums, entering, leaving, 0, bytes);
}

// 2^23 / 225 (37282.7), rounded up: (n * kInverseCount) >> 23 is n / 225
// rounded down for every n below 2^16, and its high 16 bits come from one
// 16-bit multiply.
constexpr std::uint32_t kInverseCount = 37283;

// A row is smoothed in pieces of this many bytes, so that its partial sums
// stay in the first-level cache; a multiple of the dither's 16 bytes.
constexpr int kPiece = 512;
constexpr int kReach = 4 * (kSmoothSide - 1); // bytes from a square's first to last

// The dither's thresholds per byte of a piece, for each of its four rows.
struct SmoothPattern {
    std::uint16_t dither[4][kPiece];
};

// One row's step of the smoothing. The column sums are moved down to it
// (`entering` comes into the square, `leaving` goes) just before they are
// needed; each byte's sum over the square is then the column sums of 15
// pixels, and its mean is rounded at an ordered dither's threshold (in sum
// units), so that the mean's fraction survives as the share of pixels
// rounded up: a gradient finer than a level does not step. A byte takes
// that rounded mean where its own level lies within `allowed` levels of it.
// Sums in 16-bit lanes: at most 225 * 255, plus a dither below 225. X bytes
// are kept, and the pixels within kSmoothHalf of the row's ends are not
// written.
struct SmoothStep {
    std::uint16_t* columns;
    const std::uint8_t* entering;
    const std::uint8_t* leaving;
    const std::uint8_t* row;
    std::uint8_t* smoothed;
    const std::uint16_t* dither;
    int allowed;
    int bytes;
};

// The pieces' partial sums: pairs and fours of column sums a pixel apart.
inline void PartialSums(const std::uint16_t* __restrict c, std::uint16_t* __restrict two,
                        std::uint16_t* __restrict four, int n) {
    for (int i = 0; i < n + kReach - 4; ++i)
        two[i] = static_cast<std::uint16_t>(c[i] + c[i + 4]);
    for (int i = 0; i < n + kReach - 20; ++i)
        four[i] = static_cast<std::uint16_t>(two[i] + two[i + 8]);
}

// One byte of the smoothed row from its sum over the square.
inline std::uint8_t SmoothedLevel(std::uint16_t sum, std::uint8_t level, std::uint16_t dither,
                                  int allowed, bool colour) {
    const auto dithered = static_cast<std::uint16_t>(sum + dither);
    const auto high =
        static_cast<std::uint16_t>((static_cast<std::uint32_t>(dithered) * kInverseCount) >> 16);
    const int mean = high >> 7;
    return colour && std::abs(mean - level) <= allowed ? static_cast<std::uint8_t>(mean) : level;
}

QUILLET_CLONES void SmoothRow(const SmoothStep& step) {
    std::uint16_t two[kPiece + kReach - 4];
    std::uint16_t four[kPiece + kReach - 20];
    const int outputs = step.bytes - kReach;
    for (int start = 0, moved = 0; start < outputs; start += kPiece) {
        const int n = std::min(kPiece, outputs - start);
        MoveSums(step.columns, step.entering, step.leaving, moved, start + n + kReach);
        moved = start + n + kReach;
        const std::uint16_t* __restrict c = step.columns + start;
        PartialSums(c, two, four, n);
        const std::uint8_t* __restrict centre = step.row + kSmoothHalf * 4 + start;
        std::uint8_t* __restrict out = step.smoothed + kSmoothHalf * 4 + start;
        const std::uint16_t* __restrict dither = step.dither;
        for (int i = 0; i < n; ++i) {
            const auto sum = static_cast<std::uint16_t>(four[i] + four[i + 16] + four[i + 32] +
                                                        two[i + 48] + c[i + 56]);
            // A piece starts on a pixel: every fourth byte is an X byte.
            out[i] = SmoothedLevel(sum, centre[i], dither[i], step.allowed, i % 4 != 3);
        }
    }
}

#ifdef QUILLET_WIDE_SMOOTHING
#define QUILLET_WIDE_SMOOTHING_TARGET __attribute__((target("avx512f,avx512bw,avx512vl")))

// Lanes [first, first + 32) of a row of `count` lanes: all of them, or those
// before the row's end.
QUILLET_WIDE_SMOOTHING_TARGET inline __mmask32 LanesWithin(int first, int count) {
    const int n = count - first;
    return n >= 32 ? ~__mmask32{0} : n <= 0 ? __mmask32{0} : (__mmask32{1} << n) - 1;
}

// `hi:lo` moved down by k pixels (k qwords of 16-bit lanes): the lanes of
// the block k pixels further along the row.
template <int kPixels>
QUILLET_WIDE_SMOOTHING_TARGET inline __m512i Along(__m512i lo, __m512i hi) {
    return _mm512_maskz_alignr_epi64(0xFF, hi, lo, kPixels);
}

// Sums over 2, 4 and 8 pixels, from a block's sums over half as many and
// the next block's.
template <int kHalf>
QUILLET_WIDE_SMOOTHING_TARGET inline __m512i Doubled(__m512i sums, __m512i next) {
    return _mm512_add_epi16(sums, Along<kHalf>(sums, next));
}

// SmoothRow in AVX-512 words, with the same results, in one sweep along the
// row in blocks of 32 bytes (8 pixels): each block's column sums are moved
// down, stored for the next row and kept in registers, where the sums over
// 2, 4, 8 pixels are made from them and the blocks that follow; a block's
// sum over 15 pixels is its sum over 8 and the next block's, less the 16th
// pixel. The rounded means are compared with the levels in bytes, 64 at a
// time.
QUILLET_WIDE_SMOOTHING_TARGET void SmoothRowWide(const SmoothStep& step) {
    const int bytes = step.bytes;
    const int outputs = bytes - kReach;
    const __m512i inverse = _mm512_set1_epi16(static_cast<short>(kInverseCount));
    const __m512i allowed = _mm512_set1_epi8(static_cast<char>(step.allowed));
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7); // after packus
    const __mmask64 xBytes = 0x8888888888888888u;
    // Every block starts on the same pixel of the dither's period (8 pixels
    // from the one before): one register of thresholds for the row.
    const __m512i dither = _mm512_loadu_si512(step.dither);
    // Block k's column sums, moved down one row and stored. Plain loads and
    // stores where the block is whole: masked ones, for the row's end, cost
    // more on some processors.
    auto columns = [&](int k) QUILLET_WIDE_SMOOTHING_TARGET {
        const int first = 32 * k;
        const bool whole = first + 32 <= bytes;
        const __mmask32 lanes = LanesWithin(first, bytes);
        auto levels = [&](const std::uint8_t* row) QUILLET_WIDE_SMOOTHING_TARGET {
            const std::uint8_t* at = row + first;
            return _mm512_cvtepu8_epi16(
                whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))
                      : _mm256_maskz_loadu_epi8(lanes, at));
        };
        std::uint16_t* at = step.columns + first;
        const __m512i before =
            whole ? _mm512_loadu_si512(at) : _mm512_maskz_loadu_epi16(lanes, at);
        const __m512i sum = _mm512_sub_epi16(_mm512_add_epi16(before, levels(step.entering)),
                                             levels(step.leaving));
        if (whole)
            _mm512_storeu_si512(at, sum);
        else
            _mm512_mask_storeu_epi16(at, lanes, sum);
        return sum;
    };
    // The window, for block j: column sums of blocks j + 1 .. j + 4, pairs
    // of j + 2, j + 3, fours of j + 1, j + 2, eights of j, j + 1. Sums of
    // blocks past the row's end are of nothing, and are never output.
    const __m512i c0 = columns(0);
    __m512i c1 = columns(1), c2 = columns(2), c3 = columns(3), c4 = columns(4);
    const __m512i two0 = Doubled<1>(c0, c1), two1 = Doubled<1>(c1, c2);
    __m512i two2 = Doubled<1>(c2, c3), two3 = Doubled<1>(c3, c4);
    const __m512i four0 = Doubled<2>(two0, two1);
    __m512i four1 = Doubled<2>(two1, two2), four2 = Doubled<2>(two2, two3);
    __m512i eight0 = Doubled<4>(four0, four1), eight1 = Doubled<4>(four1, four2);
    int j = 0;
    // Block j's dithered means in 16-bit lanes; the window moves on by one.
    auto next = [&]() QUILLET_WIDE_SMOOTHING_TARGET {
        const __m512i sum = _mm512_sub_epi16(_mm512_add_epi16(eight0, eight1), Along<7>(c1, c2));
        const __m512i mean = _mm512_srli_epi16(
            _mm512_mulhi_epu16(_mm512_add_epi16(sum, dither), inverse), 7);
        ++j;
        c1 = c2;
        c2 = c3;
        c3 = c4;
        c4 = columns(j + 4);
        two2 = two3;
        two3 = Doubled<1>(c3, c4);
        four1 = four2;
        four2 = Doubled<2>(two2, two3);
        eight0 = eight1;
        eight1 = Doubled<4>(four1, four2);
        return mean;
    };
    const std::uint8_t* centre = step.row + kSmoothHalf * 4;
    std::uint8_t* out = step.smoothed + kSmoothHalf * 4;
    while (32 * j < outputs) {
        const int at = 32 * j;
        const __m512i first = next();
        const __m512i second = next();
        // (the all-lanes masked form: GCC 12 reads an undefined register
        // for the unmasked one)
        const __m512i mean = _mm512_maskz_permutexvar_epi64(
            0xFF, order, _mm512_packus_epi16(first, second));
        const bool whole = outputs - at >= 64;
        const __mmask64 lanes = whole ? ~__mmask64{0} : (__mmask64{1} << (outputs - at)) - 1;
        const __m512i level =
            whole ? _mm512_loadu_si512(centre + at) : _mm512_maskz_loadu_epi8(lanes, centre + at);
        const __m512i off = _mm512_or_si512(_mm512_subs_epu8(mean, level),
                                            _mm512_subs_epu8(level, mean));
        const __mmask64 keep = _mm512_cmpgt_epu8_mask(off, allowed) | xBytes;
        const __m512i smoothed = _mm512_mask_blend_epi8(keep, mean, level);
        if (whole)
            _mm512_storeu_si512(out + at, smoothed);
        else
            _mm512_mask_storeu_epi8(out + at, lanes, smoothed);
    }
}

bool ProcessorHasWideSmoothing() {
    static const bool has = __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl");
    return has;
}
#else
void SmoothRowWide(const SmoothStep&) {}
bool ProcessorHasWideSmoothing() { return false; }
#endif

// A 4 x 4 ordered dither whose every row and column holds thresholds
// averaging a half (a magic square): no row, nor column, of a flat area
// comes out lighter than the next. Thresholds of (2k + 1) / 32 of a level.
constexpr int kDither[4][4] = {{15, 2, 1, 12}, {4, 9, 10, 7}, {8, 5, 6, 11}, {3, 14, 13, 0}};

// A smoothed row waits here until its levels as they came have left the
// column sums (kSmoothHalf + 1 rows later); only then is it written back.
constexpr int kWaitingRows = 16;
static_assert(kWaitingRows > kSmoothHalf + 1);

} // namespace

// The smoothing's state between the rows handed to it.
struct FilmRowPipeline::Smoothing {
    SmoothPattern pattern;
    std::vector<std::uint16_t> columns;
    std::vector<std::uint8_t> none;
    std::vector<std::uint8_t> waiting;
    int allowed = 0; // how far off its rounded mean a level may be
    bool wide = false;
    int primed = 0;               // rows in the column sums before the first is smoothed
    int smoothing = kSmoothHalf;  // the next row to smooth

    std::uint8_t* Waiting(int y, int bytes) {
        return waiting.data() + static_cast<std::size_t>(y % kWaitingRows) * bytes;
    }
};

FilmRowPipeline::FilmRowPipeline(const FilmTables* tables, std::uint8_t* bgrx, int width,
                                 int height, std::ptrdiff_t stride, float threshold)
    : tables_(tables && !tables->Identity() ? tables : nullptr), bgrx_(bgrx),
      width_(std::max(width, 0)), height_(bgrx && width > 0 ? std::max(height, 0) : 0),
      stride_(stride) {
    if (width_ < kSmoothSide || height_ < kSmoothSide || !(threshold > 0.0f))
        return;
    smoothing_ = std::make_unique<Smoothing>();
    Smoothing& s = *smoothing_;
    const int bytes = width_ * 4;
    s.allowed = static_cast<int>(std::min(threshold, 255.0f));
    // Per byte of a piece, which starts kSmoothHalf pixels into the row; the
    // dither's thresholds in sum units.
    for (int i = 0; i < kPiece; ++i) {
        const int byte = kSmoothHalf * 4 + i;
        for (int r = 0; r < 4; ++r)
            s.pattern.dither[r][i] = static_cast<std::uint16_t>(
                ((2 * kDither[r][(byte / 4) % 4] + 1) * kSmoothCount + 16) / 32);
    }
    s.columns.assign(static_cast<std::size_t>(bytes), 0);
    s.none.assign(static_cast<std::size_t>(bytes), 0);
    s.waiting.resize(static_cast<std::size_t>(bytes) * kWaitingRows);
    // AVX-512 where the processor has it and the wide tables are allowed;
    // the plain loops, vectorised by the compiler, otherwise.
    s.wide = ProcessorHasWideSmoothing() && WideFilmPathsAllowed();
}

FilmRowPipeline::~FilmRowPipeline() = default;

void FilmRowPipeline::FinishUpTo(int end) {
    for (; next_ < end; ++next_) {
        std::uint8_t* row = Row(next_);
        const bool smoothed =
            smoothing_ && next_ >= kSmoothHalf && next_ < height_ - kSmoothHalf;
        const std::uint8_t* from = smoothed ? smoothing_->Waiting(next_, width_ * 4) : row;
        if (tables_)
            tables_->ApplyRow(from, row, width_);
        else if (from != row)
            std::memcpy(row, from, static_cast<std::size_t>(width_) * 4);
    }
}

void FilmRowPipeline::Advance(int available) {
    available = std::min(available, height_);
    if (!smoothing_) {
        FinishUpTo(available);
        return;
    }
    Smoothing& s = *smoothing_;
    const int bytes = width_ * 4;
    constexpr int kEdge = kSmoothHalf * 4; // bytes at each end kept as they are
    for (; s.primed < kSmoothSide - 1 && s.primed < available; ++s.primed)
        MoveColumnSums(s.columns.data(), Row(s.primed), s.none.data(), bytes);
    if (s.primed < kSmoothSide - 1)
        return;
    // Row y once row y + kSmoothHalf has come; the last kSmoothHalf rows are
    // kept as they are. A row is final once it has left the column sums.
    for (; s.smoothing < height_ - kSmoothHalf && s.smoothing + kSmoothHalf < available;
         ++s.smoothing) {
        const int y = s.smoothing;
        const int leaving = y - kSmoothHalf - 1;
        std::uint8_t* smoothed = s.Waiting(y, bytes);
        std::memcpy(smoothed, Row(y), kEdge);
        std::memcpy(smoothed + bytes - kEdge, Row(y) + bytes - kEdge, kEdge);
        const SmoothStep step{s.columns.data(),
                              Row(y + kSmoothHalf),
                              leaving >= 0 ? Row(leaving) : s.none.data(),
                              Row(y),
                              smoothed,
                              s.pattern.dither[y % 4],
                              s.allowed,
                              bytes};
        if (s.wide)
            SmoothRowWide(step);
        else
            SmoothRow(step);
        // The row that left the sums with this step is final now.
        FinishUpTo(leaving + 1);
    }
    if (available == height_)
        FinishUpTo(height_);
}

void SmoothFlatFilm(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride,
                    float threshold) {
    FilmRowPipeline(nullptr, bgrx, width, height, stride, threshold).Advance(height);
}
