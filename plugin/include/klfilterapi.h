/*
 * The filter interface between a host program and a filter plug-in.
 *
 * The host loads the plug-in, reads its self-description PluginDescription
 * and calls PluginMain on one thread, one selector at a time. Memory that
 * outlives a call (the parameter block, the plug-in's globals, recorded
 * descriptors) lives in handles the host allocates and owns. Pixels are
 * requested by setting rectangles in the FilterRecord and calling
 * advanceState; the host then points inData and outData at them.
 *
 * Everything is plain C: no exception may cross PluginMain or any host
 * procedure. Sizes and strides are 64-bit.
 */
#ifndef KL_FILTER_API_H
#define KL_FILTER_API_H

#include <stdint.h>

#if defined(__GNUC__)
#define KL_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define KL_PLUGIN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t OSErr;
typedef uint8_t Boolean;
typedef char* Ptr;
typedef int32_t Fixed; /* 16.16 fixed point */

/* A host-owned block of memory; the plug-in locks it to reach its bytes. */
typedef struct KlHandleRec* Handle;

#define KL_FOURCC(a, b, c, d) \
    (((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | \
     ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d))

/* ---- selectors ---- */
enum {
    filterSelectorAbout = 0,      /* record: AboutRecord */
    filterSelectorParameters = 1, /* record: FilterRecord, and so on */
    filterSelectorPrepare = 2,
    filterSelectorStart = 3,
    filterSelectorContinue = 4,
    filterSelectorFinish = 5
};

/* ---- results ---- */
enum {
    noErr = 0,
    readErr = -19,
    memFullErr = -108,
    userCanceledErr = -128, /* also: the plug-in has told the user itself */
    errDescriptorType = -1703, /* a descriptor item of another type */
    errMissingParameter = -1715, /* a required descriptor key is missing */
    filterBadParameters = -30100,
    filterBadMode = -30101,
    errPlugInBounds = -30102 /* a request outside the image */
};

/* ---- image modes (FilterRecord.imageMode) ---- */
enum {
    RGBMode = 3,   /* 8 bits per channel */
    RGB48Mode = 11 /* 16 bits per channel, 0..32768 */
};

/* ---- rectangles: top, left, bottom, right; empty when bottom <= top or right <= left ---- */
typedef struct Rect16 {
    int16_t top, left, bottom, right;
} Rect16;

typedef struct VRect {
    int32_t top, left, bottom, right;
} VRect;

/* 32-bit coordinates, offered by hosts that can address large documents.
 * A plug-in that sets PluginUsing32BitCoordinates reads and writes the
 * 32-bit rectangles; the 16-bit ones then only hold their low 16 bits. */
typedef struct BigDocumentStruct {
    int32_t PluginUsing32BitCoordinates;
    VRect filterRect32;
    VRect inRect32;
    VRect outRect32;
    VRect maskRect32;
} BigDocumentStruct;

/* ---- handles ---- */
typedef Handle (*NewPIHandleProc)(int64_t size); /* null when out of memory */
typedef void (*DisposePIHandleProc)(Handle h);
typedef int64_t (*GetPIHandleSizeProc)(Handle h);
typedef Ptr (*LockPIHandleProc)(Handle h, Boolean moveHigh); /* null on failure */
typedef void (*UnlockPIHandleProc)(Handle h);

typedef struct HandleProcs {
    NewPIHandleProc newProc;
    DisposePIHandleProc disposeProc;
    GetPIHandleSizeProc getSizeProc;
    LockPIHandleProc lockProc;
    UnlockPIHandleProc unlockProc;
} HandleProcs;

/* ---- recorded parameters (scripting descriptors) ---- */
typedef uint32_t DescriptorKeyID;
typedef uint32_t DescType;
typedef Handle PIDescriptorHandle;
typedef struct KlReadDescriptorRec* PIReadDescriptor;
typedef struct KlWriteDescriptorRec* PIWriteDescriptor;

#define typeFloat KL_FOURCC('d', 'o', 'u', 'b')          /* an IEEE-754 double */
#define typeImageReference KL_FOURCC('I', 'm', 'R', 'f') /* the document's image */

/* requiredKeys ends with 0; null when no key is required. Null token: no descriptor. */
typedef PIReadDescriptor (*OpenReadDescriptorProc)(PIDescriptorHandle descriptor,
                                                   const DescriptorKeyID* requiredKeys);
/* errMissingParameter when a required key never came; disposes of the token. */
typedef OSErr (*CloseReadDescriptorProc)(PIReadDescriptor token);
/* Steps to the next item; false when there is none. */
typedef Boolean (*GetKeyProc)(PIReadDescriptor token, DescriptorKeyID* key, DescType* type,
                              int32_t* flags);
/* The current item's value; errDescriptorType when it is not a float. */
typedef OSErr (*GetFloatProc)(PIReadDescriptor token, double* value);

typedef struct ReadDescriptorProcs {
    OpenReadDescriptorProc openReadDescriptorProc;
    CloseReadDescriptorProc closeReadDescriptorProc;
    GetKeyProc getKeyProc;
    GetFloatProc getFloatProc;
} ReadDescriptorProcs;

typedef PIWriteDescriptor (*OpenWriteDescriptorProc)(void);
/* Hands the items over as a new descriptor handle and disposes of the token. */
typedef OSErr (*CloseWriteDescriptorProc)(PIWriteDescriptor token,
                                          PIDescriptorHandle* newDescriptor);
typedef OSErr (*PutFloatProc)(PIWriteDescriptor token, DescriptorKeyID key, const double* value);

typedef struct WriteDescriptorProcs {
    OpenWriteDescriptorProc openWriteDescriptorProc;
    CloseWriteDescriptorProc closeWriteDescriptorProc;
    PutFloatProc putFloatProc;
} WriteDescriptorProcs;

/* playInfo: how a recorded run is played back */
enum {
    plugInDialogDontDisplay = 0,
    plugInDialogDisplay = 1,
    plugInDialogSilent = 2
};

/* recordInfo: how the host records the run */
enum {
    plugInDialogOptional = 0,
    plugInDialogRequired = 1,
    plugInDialogNone = 2
};

typedef struct PIDescriptorParameters {
    int32_t playInfo;
    int32_t recordInfo;
    /* In: the recorded action to play back, or null. Out: what the
     * plug-in wrote for the host to record. The plug-in may dispose of
     * the handle it was given. */
    PIDescriptorHandle descriptor;
    const WriteDescriptorProcs* writeDescriptorProcs;
    const ReadDescriptorProcs* readDescriptorProcs;
} PIDescriptorParameters;

/* ---- procedures of the host ---- */
typedef OSErr (*AdvanceStateProc)(void); /* delivers the requested rectangles */
typedef Boolean (*TestAbortProc)(void);  /* true once the user asked to stop */

/* The host's window, as far as the plug-in's boxes are concerned. */
typedef struct PlatformData {
    /* Shows a warning box. Null: the plug-in writes "caption: text" to
     * standard error itself. */
    void (*warningProc)(const char* caption, const char* text);
} PlatformData;

/* padding (inputPadding, outputPadding) */
enum { plugInWantsErrorOnBoundsException = -3 };

typedef struct FilterRecord {
    Handle parameters; /* the plug-in's parameter block, kept by the host */
    const HandleProcs* handleProcs;

    int16_t imageMode;
    Rect16 filterRect;
    BigDocumentStruct* bigDocumentData; /* null: 16-bit coordinates only */

    int64_t maxSpace;    /* bytes the plug-in may use; the plug-in may lower it */
    int64_t bufferSpace; /* bytes the plug-in asks the host to keep free */

    Rect16 inRect;
    Rect16 outRect;
    Rect16 maskRect;
    int16_t inLoPlane, inHiPlane;
    int16_t outLoPlane, outHiPlane;

    /* Set by advanceState: the first requested pixel and the row stride. */
    const void* inData;
    int64_t inRowBytes;
    void* outData;
    int64_t outRowBytes;

    Boolean supportsPadding;
    int16_t inputPadding;
    int16_t outputPadding;
    Boolean samplingSupport;
    Fixed inputRate; /* 0x10000: every pixel */

    AdvanceStateProc advanceState;
    TestAbortProc abortProc;

    Boolean canUseICCProfiles;
    const void* iCCprofileData;
    int64_t iCCprofileSize;

    PIDescriptorParameters* descriptorParameters; /* null: the host does not record */
    PlatformData* platformData;
} FilterRecord;

typedef struct AboutRecord {
    PlatformData* platformData;
} AboutRecord;

/* The entry point. data keeps the plug-in's global handle between calls;
 * the plug-in writes its error code into result. */
typedef void (*PluginMainProc)(int16_t selector, void* record, intptr_t* data, int16_t* result);

/* ---- self-description, read by the host before it calls anything ---- */

#define KL_PLUGIN_DESCRIPTION_VERSION 1
#define KL_PLUGIN_DESCRIPTION_SYMBOL "PluginDescription"

typedef struct KlTermParameter {
    const char* name;
    DescriptorKeyID key;
    DescType type;
    const char* description;
} KlTermParameter;

typedef struct KlTerminology {
    int32_t id;
    const char* suiteName;
    const char* suiteDescription;
    int16_t suiteVersionMajor, suiteVersionMinor;
    const char* eventName;
    const char* eventDescription;
    uint32_t eventClass;
    uint32_t eventId;
    Boolean hasReply;
    DescType directParameterType;
    int32_t parameterCount;
    const KlTermParameter* parameters; /* in the order the plug-in records them */
} KlTerminology;

typedef struct KlPluginDescription {
    int32_t descriptionVersion; /* KL_PLUGIN_DESCRIPTION_VERSION */
    const char* kind;           /* "filter" */
    const char* name;           /* the menu entry */
    const char* category;       /* the submenu */
    const char* entryPoint;     /* exported symbol of type PluginMainProc */
    int16_t interfaceVersionMajor, interfaceVersionMinor;
    const char* enableRule;
    uint32_t enabledModes; /* bit (1 << mode) for every image mode accepted */
    int32_t maxWidth, maxHeight; /* pixels; 0: no maximum */
    Boolean filterLayerSupport;
    const char* uniqueId;
    const KlTerminology* terminology;
} KlPluginDescription;

KL_PLUGIN_EXPORT void PluginMain(int16_t selector, void* record, intptr_t* data, int16_t* result);
KL_PLUGIN_EXPORT extern const KlPluginDescription PluginDescription;

#ifdef __cplusplus
}
#endif

#endif /* KL_FILTER_API_H */
