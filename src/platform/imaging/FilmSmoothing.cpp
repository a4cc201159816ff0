#include "platform/imaging/FilmSmoothing.h"

#include "platform/imaging/FilmInternal.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLET_WIDE_SMOOTHING 1
#endif

#include <algorithm>
#include <cmath>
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


// Each byte's sum over the rows of the square, moved down one row.
QUILLET_CLONES void MoveColumnSums(std::uint16_t* __restrict sums,
                                   const std::uint8_t* __restrict entering,
                                   const std::uint8_t* __restrict leaving, int bytes) {
    for (int i = 0; i < bytes; ++i)
        sums[i] = static_cast<std::uint16_t>(sums[i] + entering[i] - leaving[i]);
}

// 2^23 / 225 (37282.7), rounded up: (n * kInverseCount) >> 23 is n / 225
// rounded down for every n below 2^16, and its high 16 bits come from one
// 16-bit multiply.
constexpr std::uint32_t kInverseCount = 37283;

// A row is smoothed in pieces of this many bytes, so that its partial sums
// stay in the first-level cache; a multiple of the dither's 16 bytes.
constexpr int kPiece = 512;

// The dither's thresholds and each byte's limit, per byte of a piece.
struct SmoothPattern {
    std::uint16_t dither[4][kPiece];
    std::uint16_t limit[kPiece];
};

// One row, from `row` into `smoothed`: each byte's sum over the square (the column sums of 15
// pixels, added as 4 + 4 + 4 + 2 + 1), and the byte's level taken at the
// square's mean where it lies within the byte's limit (in sum units,
// exclusive) of it. The mean is rounded at an ordered dither's threshold (in
// sum units), so that its fraction survives as the share of pixels rounded
// up: a gradient finer than a level does not step. All in 16-bit lanes: a sum
// is at most 225 * 255, plus a dither below 225. The pixels within
// kSmoothHalf of the row's ends are not written.
QUILLET_CLONES void SmoothRow(const std::uint16_t* __restrict columns,
                              const std::uint8_t* __restrict row, std::uint8_t* __restrict smoothed,
                              const std::uint16_t* __restrict dither,
                              const std::uint16_t* __restrict limit, int bytes) {
    constexpr int kReach = 4 * (kSmoothSide - 1); // bytes from a square's first to last
    std::uint16_t two[kPiece + kReach - 4];
    std::uint16_t four[kPiece + kReach - 20];
    const int outputs = bytes - kReach;
    for (int start = 0; start < outputs; start += kPiece) {
        const int n = std::min(kPiece, outputs - start);
        const std::uint16_t* __restrict c = columns + start;
        for (int i = 0; i < n + kReach - 4; ++i)
            two[i] = static_cast<std::uint16_t>(c[i] + c[i + 4]);
        for (int i = 0; i < n + kReach - 20; ++i)
            four[i] = static_cast<std::uint16_t>(two[i] + two[i + 8]);
        const std::uint8_t* __restrict centre = row + kSmoothHalf * 4 + start;
        std::uint8_t* __restrict out = smoothed + kSmoothHalf * 4 + start;
        for (int i = 0; i < n; ++i) {
            const auto sum = static_cast<std::uint16_t>(four[i] + four[i + 16] + four[i + 32] +
                                                        two[i + 48] + c[i + 56]);
            const std::uint8_t level = centre[i];
            const auto target = static_cast<std::uint16_t>(level * kSmoothCount);
            const auto off =
                static_cast<std::uint16_t>(sum > target ? sum - target : target - sum);
            const auto dithered = static_cast<std::uint16_t>(sum + dither[i]);
            const auto high = static_cast<std::uint16_t>(
                (static_cast<std::uint32_t>(dithered) * kInverseCount) >> 16);
            const auto mean = static_cast<std::uint8_t>(high >> 7);
            out[i] = off >= limit[i] ? level : mean;
        }
    }
}

// The pieces' partial sums, as SmoothRow makes them.
inline void PartialSums(const std::uint16_t* __restrict c, std::uint16_t* __restrict two,
                        std::uint16_t* __restrict four, int n) {
    for (int i = 0; i < n + 4 * (kSmoothSide - 1) - 4; ++i)
        two[i] = static_cast<std::uint16_t>(c[i] + c[i + 4]);
    for (int i = 0; i < n + 4 * (kSmoothSide - 1) - 20; ++i)
        four[i] = static_cast<std::uint16_t>(two[i] + two[i + 8]);
}

// One byte of SmoothRow's output.
inline std::uint8_t SmoothedLevel(std::uint16_t sum, std::uint8_t level, std::uint16_t dither,
                                  std::uint16_t limit) {
    const auto target = static_cast<std::uint16_t>(level * kSmoothCount);
    const auto off = static_cast<std::uint16_t>(sum > target ? sum - target : target - sum);
    const auto dithered = static_cast<std::uint16_t>(sum + dither);
    const auto high =
        static_cast<std::uint16_t>((static_cast<std::uint32_t>(dithered) * kInverseCount) >> 16);
    return off >= limit ? level : static_cast<std::uint8_t>(high >> 7);
}

#ifdef QUILLET_WIDE_SMOOTHING
// SmoothRow, 32 bytes at a time in AVX-512 words, with the same results.
__attribute__((target("avx512f,avx512bw"))) void SmoothRowWide(
    const std::uint16_t* __restrict columns, const std::uint8_t* __restrict row,
    std::uint8_t* __restrict smoothed,
    const std::uint16_t* __restrict dither, const std::uint16_t* __restrict limit, int bytes) {
    constexpr int kReach = 4 * (kSmoothSide - 1);
    alignas(64) std::uint16_t two[kPiece + kReach - 4];
    alignas(64) std::uint16_t four[kPiece + kReach - 20];
    const __m512i count = _mm512_set1_epi16(kSmoothCount);
    const __m512i inverse = _mm512_set1_epi16(static_cast<short>(kInverseCount));
    const int outputs = bytes - kReach;
    for (int start = 0; start < outputs; start += kPiece) {
        const int n = std::min(kPiece, outputs - start);
        const std::uint16_t* __restrict c = columns + start;
        PartialSums(c, two, four, n);
        const std::uint8_t* __restrict centre = row + kSmoothHalf * 4 + start;
        std::uint8_t* __restrict out = smoothed + kSmoothHalf * 4 + start;
        int i = 0;
        for (; i + 32 <= n; i += 32) {
            __m512i sum = _mm512_add_epi16(_mm512_loadu_si512(four + i),
                                           _mm512_loadu_si512(four + i + 16));
            sum = _mm512_add_epi16(sum, _mm512_loadu_si512(four + i + 32));
            sum = _mm512_add_epi16(sum, _mm512_loadu_si512(two + i + 48));
            sum = _mm512_add_epi16(sum, _mm512_loadu_si512(c + i + 56));
            const __m512i level = _mm512_cvtepu8_epi16(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + i)));
            const __m512i target = _mm512_mullo_epi16(level, count);
            const __m512i off = _mm512_or_si512(_mm512_subs_epu16(sum, target),
                                                _mm512_subs_epu16(target, sum));
            const __m512i mean = _mm512_srli_epi16(
                _mm512_mulhi_epu16(_mm512_add_epi16(sum, _mm512_loadu_si512(dither + i)),
                                   inverse),
                7);
            const __mmask32 keep = _mm512_cmpge_epu16_mask(off, _mm512_loadu_si512(limit + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, _mm512_mask_blend_epi16(keep, mean, level)));
        }
        for (; i < n; ++i)
            out[i] = SmoothedLevel(static_cast<std::uint16_t>(four[i] + four[i + 16] +
                                                                 four[i + 32] + two[i + 48] +
                                                                 c[i + 56]),
                                      centre[i], dither[i], limit[i]);
    }
}

bool ProcessorHasWideSmoothing() {
    static const bool has =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}
#else
void SmoothRowWide(const std::uint16_t*, const std::uint8_t*, std::uint8_t*,
                   const std::uint16_t*, const std::uint16_t*, int) {}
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
    const auto allowed =
        static_cast<std::uint16_t>(std::lround(std::min(threshold, 255.0f) * kSmoothCount));
    // Per byte of a piece, which starts kSmoothHalf pixels into the row; the
    // dither's thresholds in sum units.
    for (int i = 0; i < kPiece; ++i) {
        const int byte = kSmoothHalf * 4 + i;
        for (int r = 0; r < 4; ++r)
            s.pattern.dither[r][i] = static_cast<std::uint16_t>(
                ((2 * kDither[r][(byte / 4) % 4] + 1) * kSmoothCount + 16) / 32);
        // Colour bytes may move by up to `allowed`; X bytes (limit 0) never.
        s.pattern.limit[i] = byte % 4 == 3 ? 0 : static_cast<std::uint16_t>(allowed + 1);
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
        MoveColumnSums(s.columns.data(), Row(y + kSmoothHalf),
                       leaving >= 0 ? Row(leaving) : s.none.data(), bytes);
        FinishUpTo(leaving + 1);
        std::uint8_t* smoothed = s.Waiting(y, bytes);
        std::memcpy(smoothed, Row(y), kEdge);
        std::memcpy(smoothed + bytes - kEdge, Row(y) + bytes - kEdge, kEdge);
        if (s.wide)
            SmoothRowWide(s.columns.data(), Row(y), smoothed, s.pattern.dither[y % 4],
                          s.pattern.limit, bytes);
        else
            SmoothRow(s.columns.data(), Row(y), smoothed, s.pattern.dither[y % 4],
                      s.pattern.limit, bytes);
    }
    if (available == height_)
        FinishUpTo(height_);
}

void SmoothFlatFilm(std::uint8_t* bgrx, int width, int height, std::ptrdiff_t stride,
                    float threshold) {
    FilmRowPipeline(nullptr, bgrx, width, height, stride, threshold).Advance(height);
}
