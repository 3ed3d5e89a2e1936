/* Public interface of the engine library klimosvel40.
 *
 * Plain C records, the ten exported functions of the filter, the JPEG
 * quality estimate, the high-fidelity method and the stage cache. Every
 * function returns a signed 32-bit result; pixel memory always belongs to
 * the caller. The library keeps no state between calls (a stage cache is
 * the caller's), so calls from several threads do not interfere.
 */
#ifndef KLIMOSVEL40_H
#define KLIMOSVEL40_H

#include <stdint.h>

#if defined(KL_ENGINE_BUILD)
#define KL_ENGINE_API __attribute__((visibility("default")))
#else
#define KL_ENGINE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Host pixel layouts. Sixteen-bit samples use the host range 0..32768. */
enum {
    PixRGB8 = 1,   /* R, G, B; 3 bytes a pixel */
    PixRGB16 = 3,  /* R, G, B; 16 bits each, 6 bytes a pixel */
    PixRGBX8 = 5,  /* R, G, B, ignored; 4 bytes a pixel */
    PixRGBX16 = 6, /* R, G, B, ignored; 8 bytes a pixel */
    PixGray8 = 7,  /* 1 byte a pixel */
    PixGray16 = 8  /* 2 bytes a pixel */
};

/* A host-layout image. */
typedef struct PSImage {
    int32_t pixelType;
    void* pixels;   /* first row */
    int32_t stride; /* bytes from one row to the next */
    int32_t width;
    int32_t height;
    int32_t planes; /* 1; not read by the engine */
} PSImage;

/* Colour profiles for display; the caller owns both blocks. A null pointer
 * or a size of 0 stands for sRGB. */
typedef struct IccProfiles {
    const void* srcProfile;
    int32_t srcProfileSize;
    const void* dstProfile;
    int32_t dstProfileSize;
} IccProfiles;

typedef void* (*KlAllocBlockFn)(int32_t size, void* user);
typedef void (*KlFreeBlockFn)(void* block, void* user);
/* done and total (always 10000); answer 0 to stop the engine. */
typedef int32_t (*KlProgressFn)(int32_t done, int32_t total, void* user);

/* One processing job; the engine only reads it. Source and destination
 * have the same size and pixel type, and are either apart in memory or the
 * very same rows (same pointer and stride: the image is processed in place,
 * with a copy of only the rows the engine still needs). */
typedef struct ImageJob {
    int32_t pixelType;
    const void* srcPixels;
    int32_t srcStride;
    void* dstPixels;
    int32_t dstStride;
    int32_t width;
    int32_t height;
    int32_t decimation;        /* the caller's own; not read */
    KlAllocBlockFn allocBlock; /* may be null: the engine uses its heap */
    KlFreeBlockFn freeBlock;   /* may be null: the engine uses its heap */
    KlProgressFn progress;     /* may be null */
    void* user;                /* handed back to the three callbacks */
} ImageJob;

/* Results of the enhancement entries. */
enum {
    KL_ENH_DONE = 1,
    KL_ENH_STOPPED = 0,
    KL_ENH_SETUP_FAILED = -1,
    KL_ENH_PART_FAILED = -2,
    KL_ENH_NOT_CACHED = -3 /* klEnhCachedRGBRegion: the cache lacks what the call needs */
};

/* Results of the display conversions. */
enum {
    KL_CONV_OK = 1,
    KL_CONV_NOT_RGB = -3,
    KL_CONV_ICC_SETUP_FAILED = -2,
    KL_CONV_ICC_FAILED = -500,
    KL_CONV_FAILED = -1001
};

/* Argument ranges. A non-finite float makes a call return its failure
 * result (KL_ENH_SETUP_FAILED, KL_CONV_FAILED, or -1 for the preview levels)
 * without touching the destination; a finite one is clamped into its range
 * first. The ranges are what the editor's ten parameters produce:
 *
 *   klEnhJpegRGB   reduce 0..1          chromaSampling 0..2 (integer)
 *                  lumaNoise 0..0.1     lumaShape 0..2 (editor: 0.5)
 *                  sharpen 1..4         sharpRadius 0.5..2
 *                  edgeGain 0..4 (editor: 2)   colorGuide 0..0.1
 *                  chromaNoiseA 0..0.05 chromaNoiseB 0..0.05
 *                  chromaShape 0..2 (editor: 0.6)
 *                  edgeRadius 0.5..2.5  edgeThreshold 0..0.05
 *                  saturation 1..2      grain 0..1
 *   klMosvelRGB3   reduce 0..1, sharpen 1..4, radius 0.5..2 (0 or less
 *                  fails), edgeGain 0..4, grain 0..1
 *   klRGB2YCbCrAutoLevel, klPreviewAutoLevel   level 0..255
 *   PSImage2QImage, PSImageICC2QImage          scale 1/1024..1024 (0 or
 *                                              less fails)
 *
 * The shapes and edgeGain are fixed by the editor; their range is the span
 * their tables and gains are defined for. */
KL_ENGINE_API int32_t klEnhJpegRGB(const ImageJob* job, float reduce, int32_t chromaSampling,
                                   float lumaNoise, float lumaShape, float sharpen,
                                   float sharpRadius, float edgeGain, float colorGuide,
                                   float chromaNoiseA, float chromaNoiseB, float chromaShape,
                                   float edgeRadius, float edgeThreshold, float saturation,
                                   float grain);

/* As klEnhJpegRGB for a part of the image only: job describes the whole
 * image (its dstPixels and dstStride are not read), and the pixels of the
 * part x, y, width x height are written to `region` (its own stride), equal
 * to what the whole image's call writes there. Previews use it so that what
 * is shown is what OK will write. */
KL_ENGINE_API int32_t klEnhJpegRGBRegion(const ImageJob* job, int32_t x, int32_t y, int32_t width,
                                         int32_t height, void* region, int32_t regionStride,
                                         float reduce, int32_t chromaSampling, float lumaNoise,
                                         float lumaShape, float sharpen, float sharpRadius,
                                         float edgeGain, float colorGuide, float chromaNoiseA,
                                         float chromaNoiseB, float chromaShape, float edgeRadius,
                                         float edgeThreshold, float saturation, float grain);

KL_ENGINE_API int32_t klMosvelRGB3(const ImageJob* job, float reduce, float sharpen,
                                   float radius, float edgeGain, float grain);

KL_ENGINE_API int32_t klRGB2YCbCrAutoLevel(unsigned char* rgb, int32_t stride, int32_t width,
                                           int32_t height, int32_t mode, int32_t level);

KL_ENGINE_API int32_t klPreviewAutoLevel(unsigned char* rgb, int32_t stride, int32_t width,
                                         int32_t height, float level);

/* Host pixels to display pixels (bytes B, G, R, 255), scaled by `scale`
 * with linear interpolation when it is not within 1 % of 1. */
KL_ENGINE_API int32_t PSImage2QImage(const PSImage* src, unsigned char* dst, int32_t dstStride,
                                     int32_t dstWidth, int32_t dstHeight, float scale);

/* As PSImage2QImage, through an ICC conversion from the image's profile to
 * the display's. The host image is never modified. */
KL_ENGINE_API int32_t PSImageICC2QImage(const IccProfiles* icc, const PSImage* src,
                                        unsigned char* dst, int32_t dstStride, int32_t dstWidth,
                                        int32_t dstHeight, float scale);

/* Single-channel planes between host 16-bit samples and bytes:
 * u = (v + 1) * 128 and v = (u - 128) / 128 rounded half to even. */
KL_ENGINE_API int32_t psC1U15toU8(const uint16_t* src, int32_t srcStride, int32_t width,
                                  int32_t height, unsigned char* dst, int32_t dstStride);
KL_ENGINE_API int32_t psC1U8toU15(const unsigned char* src, int32_t srcStride, int32_t width,
                                  int32_t height, uint16_t* dst, int32_t dstStride);

/* JPEG quality estimate. */
typedef struct KlJpegEstimate {
    int32_t quality;  /* 1..100; 0 when no JPEG block grid was found */
    int32_t phaseX;   /* column (0..7) where the 8x8 blocks start */
    int32_t phaseY;   /* row (0..7) where they start */
    float confidence; /* 0..1 */
} KlJpegEstimate;

/* Results of klEstimateJpeg. */
enum { KL_EST_OK = 1, KL_EST_BAD_ARGUMENT = -1, KL_EST_FAILED = -2 };

/* Estimates the quality a JPEG image was saved at. With lumaTable (the
 * file's luminance quantisation table, 64 entries in natural order) the
 * quality is the standard one closest to it, the phase 0, 0 and the
 * confidence 1; image is then not read and may be null. Otherwise the image
 * (any of the pixel types above) is searched for the 8x8 grid and its DCT
 * coefficients matched to the standard tables. */
KL_ENGINE_API int32_t klEstimateJpeg(const PSImage* image, const uint16_t* lumaTable,
                                     KlJpegEstimate* result);

/* One component of a JPEG file as its quantised DCT coefficients (what
 * libjpeg's coefficient reading gives): blocksWide x blocksHigh blocks, row by
 * row, 64 coefficients each in natural (row-major) order, and the component's
 * quantisation table in natural order. */
typedef struct KlJpegComponent {
    const int16_t* coefficients;
    int32_t blocksWide;
    int32_t blocksHigh;
    int32_t samplingX; /* the component's sampling factors (luma: 2, 2 in 4:2:0) */
    int32_t samplingY;
    uint16_t table[64];
} KlJpegComponent;

/* What a JPEG did to an image: its quantisation steps, block grid and
 * chroma sampling, as klEstimateJpegTables finds them. */
typedef struct KlJpegTables {
    int32_t quality;        /* the standard quality most like the luma steps, 1..100;
                               0 when no JPEG block grid was found */
    int32_t phaseX;         /* column (0..7) where the 8x8 luma blocks start */
    int32_t phaseY;         /* row (0..7) */
    int32_t chromaX;        /* image pixels a stored chroma sample spans across (1 or 2; */
    int32_t chromaY;        /* 2, 2 for 4:2:0) and down; 0, 0 for a grey image */
    int32_t chromaPhaseX;   /* column (0..15) where the chroma blocks start */
    int32_t chromaPhaseY;   /* row (0..15) */
    int32_t standard;       /* 1: the luma steps are libjpeg's standard table of `quality` */
    int32_t twice;          /* 1: the steps are those of an earlier, harsher save that
                               the pixels show under the last one */
    uint16_t luma[64];      /* steps in natural order */
    uint16_t chroma[64];
    uint8_t lumaSure[64];   /* 0..100: how sure each step is; 0 for a step the image */
    uint8_t chromaSure[64]; /* gives no evidence for, filled from the others' shape */
} KlJpegTables;

/* Estimates a JPEG's steps from the image's pixels (any pixel type above).
 * With components (three: Y, Cb, Cr of the file the pixels were decoded
 * from) the steps are the file's, or those of an earlier save the pixels
 * show under them, the grid at 0, 0 and the sampling the file's. Results
 * as klEstimateJpeg. */
KL_ENGINE_API int32_t klEstimateJpegTables(const PSImage* image, const KlJpegComponent* components,
                                           KlJpegTables* result);

/* The restoration of the high-fidelity method.
 *
 * Steps: with `tables`, theirs (grid, chroma sampling and steps as
 * klEstimateJpegTables gives them); otherwise with components, the file's;
 * otherwise the standard tables of `quality` (1..100, as klEstimateJpeg
 * gives it) with the grid at phaseX, phaseY. Components (file mode: three,
 * Y, Cb, Cr of the file the pixels were decoded from, grid at 0, 0) also
 * bound the result to their quantisation bins. A quality of 0 (no JPEG grid
 * found) leaves the image as it is; a negative quality makes the call
 * estimate the tables from the job's image. chromaSampling is how the JPEG
 * stored the chroma without components or tables (0 4:4:4, 1 4:2:2, 2
 * 4:2:0). strength scales every threshold (1 the automatic value; 0..4, 0
 * leaves the image as it is). level: KL_FIDELITY_DEFAULT, or KL_FIDELITY_BEST,
 * which also shrinks groups of similar blocks together (better on fine and
 * flat tables and on JPEGs saved twice, several times slower); any other
 * value fails the call. */
#define KL_FIDELITY_DEFAULT 0
#define KL_FIDELITY_BEST 1
typedef struct KlFidelitySettings {
    int32_t quality;
    int32_t phaseX;
    int32_t phaseY;
    int32_t chromaSampling;
    float strength;
    const KlJpegComponent* components; /* null, or three */
    const KlJpegTables* tables;        /* null, or the steps to restore against */
    int32_t level;
} KlFidelitySettings;

/* The high-fidelity method: the restoration above in place of the
 * re-compression and the edge stage, then the later stages of klEnhJpegRGB
 * with the same arguments and ranges (the edge stage runs again when
 * sharpen is above 1). Job, results, progress and stopping as
 * klEnhJpegRGB; the components must cover the job's image. */
KL_ENGINE_API int32_t klEnhFidelityRGB(const ImageJob* job, const KlFidelitySettings* fidelity,
                                       float lumaNoise, float lumaShape, float sharpen,
                                       float sharpRadius, float edgeGain, float colorGuide,
                                       float chromaNoiseA, float chromaNoiseB, float chromaShape,
                                       float edgeRadius, float edgeThreshold, float saturation,
                                       float grain);

/* klEnhFidelityRGB for a part of the image, as klEnhJpegRGBRegion. */
KL_ENGINE_API int32_t klEnhFidelityRGBRegion(const ImageJob* job, int32_t x, int32_t y,
                                             int32_t width, int32_t height, void* region,
                                             int32_t regionStride,
                                             const KlFidelitySettings* fidelity, float lumaNoise,
                                             float lumaShape, float sharpen, float sharpRadius,
                                             float edgeGain, float colorGuide, float chromaNoiseA,
                                             float chromaNoiseB, float chromaShape,
                                             float edgeRadius, float edgeThreshold,
                                             float saturation, float grain);

/* The stage cache: what a method's restoration (its first stages: the
 * re-compression of klEnhJpegRGB, or the restoration of klEnhFidelityRGB)
 * left in each tile of a region's call, kept so that a call whose later
 * arguments alone changed (noise, colour, sharpening, saturation, grain)
 * runs only the stages after it. The caller owns the cache and its memory,
 * which stays within the budget given (bytes); it uses one cache from one
 * call at a time, and frees it with klStageCacheFree.
 *
 * klStageCacheNew, klStageCacheFree (a null cache is fine), klStageCacheDrop
 * (frees what is kept, the cache stays usable) and klStageCacheBytes (what
 * is kept now) return 1, or KL_ENH_SETUP_FAILED for a null argument or a
 * negative budget (or, for klStageCacheNew, no memory). */
typedef struct KlStageCache KlStageCache;

KL_ENGINE_API int32_t klStageCacheNew(int64_t budget, KlStageCache** cache);
KL_ENGINE_API int32_t klStageCacheFree(KlStageCache* cache);
KL_ENGINE_API int32_t klStageCacheDrop(KlStageCache* cache);
KL_ENGINE_API int32_t klStageCacheBytes(const KlStageCache* cache, int64_t* bytes);

/* As klEnhJpegRGBRegion and klEnhFidelityRGBRegion (a whole image is the
 * region 0, 0, width x height, which may be written to the job's own
 * destination rows), and the restoration of every tile the call computed
 * is kept in `cache` in place of what it held. A restoration that passes
 * the budget, or for which memory is short, is not kept: the call still
 * gives its pixels and the cache holds nothing (klStageCacheBytes 0). */
KL_ENGINE_API int32_t klEnhJpegRGBRegionKeep(const ImageJob* job, int32_t x, int32_t y,
                                             int32_t width, int32_t height, void* region,
                                             int32_t regionStride, KlStageCache* cache,
                                             float reduce, int32_t chromaSampling,
                                             float lumaNoise, float lumaShape, float sharpen,
                                             float sharpRadius, float edgeGain, float colorGuide,
                                             float chromaNoiseA, float chromaNoiseB,
                                             float chromaShape, float edgeRadius,
                                             float edgeThreshold, float saturation, float grain);
KL_ENGINE_API int32_t klEnhFidelityRGBRegionKeep(const ImageJob* job, int32_t x, int32_t y,
                                                 int32_t width, int32_t height, void* region,
                                                 int32_t regionStride, KlStageCache* cache,
                                                 const KlFidelitySettings* fidelity,
                                                 float lumaNoise, float lumaShape, float sharpen,
                                                 float sharpRadius, float edgeGain,
                                                 float colorGuide, float chromaNoiseA,
                                                 float chromaNoiseB, float chromaShape,
                                                 float edgeRadius, float edgeThreshold,
                                                 float saturation, float grain);

/* The method the cache was filled by, from its kept restoration, over a
 * region inside the filled one: the same pixels as that method's region
 * call with the fill's restoration arguments (reduce and chromaSampling,
 * or the fidelity settings) and these. The job must describe the image of
 * the fill with the same pixels. KL_ENH_NOT_CACHED (nothing written that
 * counts) when the cache holds nothing, another image or a smaller region,
 * or when these arguments reach further than the fill's did (Luma Noise,
 * Color Noise or grain turned on where they were off); the caller then
 * makes the full call. Otherwise results as klEnhJpegRGBRegion. */
KL_ENGINE_API int32_t klEnhCachedRGBRegion(const ImageJob* job, int32_t x, int32_t y,
                                           int32_t width, int32_t height, void* region,
                                           int32_t regionStride, const KlStageCache* cache,
                                           float lumaNoise, float lumaShape, float sharpen,
                                           float sharpRadius, float edgeGain, float colorGuide,
                                           float chromaNoiseA, float chromaNoiseB,
                                           float chromaShape, float edgeRadius,
                                           float edgeThreshold, float saturation, float grain);

/* Kept for older callers: both change nothing and return 0. */
KL_ENGINE_API int32_t setDebugTrace(void);
KL_ENGINE_API int32_t klSetupLib(int32_t option);

#ifdef __cplusplus
}
#endif

#endif /* KLIMOSVEL40_H */
