/*
 * Hosts a filter plug-in loaded from a shared library and serves the callbacks it makes. load
 * finds the plug-in's description and entry point. run fills a FilterRecord for one image, then
 * calls the entry point with the parameters, prepare, start, continue and finish selectors in
 * order, and afterwards frees the run's descriptor handles. The callbacks get no context, so
 * CurrentState points g_state at the host's State for the length of a call. State owns each handle
 * and descriptor token, keyed by the raw address given to the plug-in, so an unknown or disposed
 * pointer looks up as null.
 */
#include "klhostcore.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>

// Host-side records behind the opaque pointers of the interface.
struct KlHandleRec {
    std::vector<std::uint8_t> bytes;
    // The lock count is only kept; locking never moves or copies the bytes.
    int locks = 0;
    // Descriptors live for one run: the one played back and the ones written.
    enum Kind { Plain, Replayed, Recorded } kind = Plain;
};

// A reader works on its own copy of the descriptor's items.
struct KlReadDescriptorRec {
    klhost::Descriptor items;
    std::size_t next = 0;     // the item getKeyProc yields next
    // getKeyProc sets current to next after advancing, so getFloatProc reads items[current - 1],
    // the item just yielded.
    std::size_t current = 0;  // one past the item getFloatProc reads; 0: none yet
    // Keys that closeReadProc checks for; the list given to openReadProc ends at a zero key.
    std::vector<DescriptorKeyID> required;
};

struct KlWriteDescriptorRec {
    klhost::Descriptor items;
};

namespace klhost {

namespace {

// Handles larger than this are refused like an allocation failure.
constexpr std::int64_t kMaxHandleBytes = std::int64_t(1) << 30;

// A descriptor's handle holds its items as fixed records.
struct StoredItem {
    // Sixteen bytes per item, which the static_assert holds, so a handle of n items is exactly n *
    // 16 bytes.
    std::uint32_t key;
    std::uint32_t type;
    double value;
};
static_assert(sizeof(StoredItem) == 16);

// A miss gives nullptr, so each procedure treats a pointer it never issued, or one already
// disposed, as invalid.
template <class K, class V>
V* find(std::unordered_map<K*, std::unique_ptr<V>>& map, K* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.get();
}

// Zero or negative height or width counts as empty: {0, 0, 0, 10} is empty.
bool isEmpty(const VRect& r) { return r.bottom <= r.top || r.right <= r.left; }

VRect widen(const Rect16& r) { return VRect{r.top, r.left, r.bottom, r.right}; }

// Each coordinate is cast to 16 bits; run also hands over the full rectangle as filterRect32.
Rect16 low16(const VRect& r) {
    return Rect16{std::int16_t(r.top), std::int16_t(r.left), std::int16_t(r.bottom),
                  std::int16_t(r.right)};
}

}  // namespace

// The handle maps own their records. The raw address of a record is the handle or token the
// plug-in sees.
struct PluginHost::State {
    PluginHost* host = nullptr;
    std::unordered_map<KlHandleRec*, std::unique_ptr<KlHandleRec>> handles;
    std::unordered_map<KlReadDescriptorRec*, std::unique_ptr<KlReadDescriptorRec>> readers;
    std::unordered_map<KlWriteDescriptorRec*, std::unique_ptr<KlWriteDescriptorRec>> writers;
    Handle parameters = nullptr;
    // The plug-in's data word, passed by address to each call; keptState and setKeptState treat it
    // as a handle.
    std::intptr_t dataWord = 0;

    // The current call.
    Image* image = nullptr;
    FilterRecord rec{};
    BigDocumentStruct big{};
    PIDescriptorParameters desc{};
    PlatformData platform{};
    int warnings = 0;

    // Sizes below 0 or above 1 GiB give null, as a failed allocation would. resize fills the new
    // bytes with zeros.
    Handle newHandle(std::int64_t size) {
        if (size < 0 || size > kMaxHandleBytes) return nullptr;
        auto h = std::make_unique<KlHandleRec>();
        h->bytes.resize(std::size_t(size));
        KlHandleRec* raw = h.get();
        handles.emplace(raw, std::move(h));
        return raw;
    }

    // Three items make a 48-byte handle.
    Handle descriptorHandle(const Descriptor& items) {
        Handle h = newHandle(std::int64_t(items.size() * sizeof(StoredItem)));
        if (!h) return nullptr;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const StoredItem s{items[i].key, items[i].type, items[i].value};
            std::memcpy(h->bytes.data() + i * sizeof s, &s, sizeof s);
        }
        return h;
    }

    std::optional<Descriptor> descriptorItems(Handle h) {
        KlHandleRec* rec = find(handles, h);
        // A size that is not a multiple of 16, such as 40 bytes, is not read as a descriptor.
        if (!rec || rec->bytes.size() % sizeof(StoredItem)) return std::nullopt;
        Descriptor items(rec->bytes.size() / sizeof(StoredItem));
        for (std::size_t i = 0; i < items.size(); ++i) {
            StoredItem s;
            std::memcpy(&s, rec->bytes.data() + i * sizeof s, sizeof s);
            items[i] = DescriptorItem{s.key, s.type, s.value};
        }
        return items;
    }

    void dispose(Handle h) {
        // Clearing parameters keeps later runs and keptState from passing on the address of a
        // freed record.
        if (h == parameters) parameters = nullptr;
        handles.erase(h);
    }

    // Serves the rectangles the plug-in asked for from the image in memory.
    OSErr advance() {
        // The 32-bit rectangles count only when they were offered and the plug-in says it uses
        // them.
        const bool use32 = rec.bigDocumentData && big.PluginUsing32BitCoordinates;
        const VRect in = use32 ? big.inRect32 : widen(rec.inRect);
        const VRect out = use32 ? big.outRect32 : widen(rec.outRect);
        // The pointers are cleared first, so an empty or refused request hands out no address from
        // an earlier call.
        rec.inData = nullptr;
        rec.inRowBytes = 0;
        rec.outData = nullptr;
        rec.outRowBytes = 0;
        const Image& im = *image;
        // Three interleaved channels at 1 or 2 bytes each: 3 bytes per pixel at 8 bits, 6 at 16.
        const int bpp = im.depth == 2 ? 6 : 3;
        auto inside = [&](const VRect& r) {
            // Right and bottom are exclusive, so on a 100-pixel-wide image right may be 100.
            return r.left >= 0 && r.top >= 0 && r.right <= im.width && r.bottom <= im.height;
        };
        auto at = [&](const VRect& r) {
            // The offset is computed in 64 bits: top 10, left 4, rowBytes 300 and 3 bytes per
            // pixel give 3012.
            return im.pixels + std::int64_t{r.top} * im.rowBytes + std::int64_t{r.left} * bpp;
        };
        if (!isEmpty(in)) {
            if (!inside(in)) return errPlugInBounds;
            // Only the three planes 0 to 2 together are served, pointing straight into the image,
            // so what the plug-in writes changes the image in place.
            if (rec.inLoPlane != 0 || rec.inHiPlane != 2) return filterBadParameters;
            rec.inData = at(in);
            rec.inRowBytes = im.rowBytes;
        }
        if (!isEmpty(out)) {
            if (!inside(out)) return errPlugInBounds;
            if (rec.outLoPlane != 0 || rec.outHiPlane != 2) return filterBadParameters;
            rec.outData = at(out);
            rec.outRowBytes = im.rowBytes;
        }
        return noErr;
    }

    // Any non-empty in, out or mask rectangle counts as a request, which keeps run sending
    // continue.
    bool requesting() const {
        const bool use32 = rec.bigDocumentData && big.PluginUsing32BitCoordinates;
        if (use32)
            return !isEmpty(big.inRect32) || !isEmpty(big.outRect32) || !isEmpty(big.maskRect32);
        return !isEmpty(widen(rec.inRect)) || !isEmpty(widen(rec.outRect)) ||
               !isEmpty(widen(rec.maskRect));
    }
};

namespace {

// The state of the call in progress; the procedures below have no context.
PluginHost::State* g_state = nullptr;

// ---- handle procedures ----
Handle newHandleProc(std::int64_t size) {
    // An allocation failure becomes a null handle, so no exception reaches the plug-in.
    try {
        return g_state ? g_state->newHandle(size) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

void disposeHandleProc(Handle h) {
    if (g_state) g_state->dispose(h);
}

std::int64_t getHandleSizeProc(Handle h) {
    // Unknown handles report size 0.
    KlHandleRec* rec = g_state ? find(g_state->handles, h) : nullptr;
    return rec ? std::int64_t(rec->bytes.size()) : 0;
}

Ptr lockHandleProc(Handle h, Boolean) {
    KlHandleRec* rec = g_state ? find(g_state->handles, h) : nullptr;
    if (!rec) return nullptr;
    ++rec->locks;
    // A block of no bytes still gets an address.
    static char empty;
    // Every empty handle shares one static byte as its address.
    return rec->bytes.empty() ? &empty : reinterpret_cast<Ptr>(rec->bytes.data());
}

void unlockHandleProc(Handle h) {
    KlHandleRec* rec = g_state ? find(g_state->handles, h) : nullptr;
    // An unlock without a lock leaves the count at 0.
    if (rec && rec->locks > 0) --rec->locks;
}

const HandleProcs kHandleProcs = {newHandleProc, disposeHandleProc, getHandleSizeProc,
                                  lockHandleProc, unlockHandleProc};

// ---- descriptor procedures ----
PIReadDescriptor openReadProc(PIDescriptorHandle descriptor, const DescriptorKeyID* required) {
    try {
        if (!g_state) return nullptr;
        std::optional<Descriptor> items = g_state->descriptorItems(descriptor);
        if (!items) return nullptr;
        auto token = std::make_unique<KlReadDescriptorRec>();
        token->items = std::move(*items);
        // A null list of required keys is accepted and means none.
        for (const DescriptorKeyID* k = required; k && *k; ++k)
            token->required.push_back(*k);
        KlReadDescriptorRec* raw = token.get();
        g_state->readers.emplace(raw, std::move(token));
        return raw;
    } catch (...) {
        return nullptr;
    }
}

OSErr closeReadProc(PIReadDescriptor token) {
    KlReadDescriptorRec* r = g_state ? find(g_state->readers, token) : nullptr;
    // The check runs over every required key, so any one missing gives errMissingParameter. The
    // token is erased even then.
    if (!r) return readErr;
    OSErr err = noErr;
    for (DescriptorKeyID k : r->required) {
        bool present = false;
        for (const DescriptorItem& item : r->items)
            present = present || item.key == k;
        if (!present) err = errMissingParameter;
    }
    g_state->readers.erase(token);
    return err;
}

Boolean getKeyProc(PIReadDescriptor token, DescriptorKeyID* key, DescType* type,
                   std::int32_t* flags) {
    KlReadDescriptorRec* r = g_state ? find(g_state->readers, token) : nullptr;
    // Returns 0 once every item has been yielded or when the token is unknown.
    if (!r || r->next >= r->items.size()) return 0;
    const DescriptorItem& item = r->items[r->next++];
    r->current = r->next;
    if (key) *key = item.key;
    if (type) *type = item.type;
    if (flags) *flags = 0;
    return 1;
}

OSErr getFloatProc(PIReadDescriptor token, double* value) {
    KlReadDescriptorRec* r = g_state ? find(g_state->readers, token) : nullptr;
    // Calling it before the first getKeyProc, with current at 0, gives readErr.
    if (!r || r->current == 0 || !value) return readErr;
    const DescriptorItem& item = r->items[r->current - 1];
    if (item.type != typeFloat) return errDescriptorType;
    *value = item.value;
    return noErr;
}

PIWriteDescriptor openWriteProc() {
    try {
        if (!g_state) return nullptr;
        auto token = std::make_unique<KlWriteDescriptorRec>();
        KlWriteDescriptorRec* raw = token.get();
        g_state->writers.emplace(raw, std::move(token));
        return raw;
    } catch (...) {
        return nullptr;
    }
}

OSErr putFloatProc(PIWriteDescriptor token, DescriptorKeyID key, const double* value) {
    try {
        KlWriteDescriptorRec* w = g_state ? find(g_state->writers, token) : nullptr;
        if (!w || !value) return filterBadParameters;
        w->items.push_back(DescriptorItem{key, typeFloat, *value});
        return noErr;
    } catch (...) {
        return memFullErr;
    }
}

OSErr closeWriteProc(PIWriteDescriptor token, PIDescriptorHandle* newDescriptor) {
    try {
        KlWriteDescriptorRec* w = g_state ? find(g_state->writers, token) : nullptr;
        if (!w) return filterBadParameters;
        Handle h = g_state->descriptorHandle(w->items);
        // The token is erased before the allocation is checked, so a failed close still frees the
        // writer.
        g_state->writers.erase(token);
        if (!h) return memFullErr;
        // Marked Recorded, so run returns the handle's items and then frees it.
        h->kind = KlHandleRec::Recorded;
        if (newDescriptor) *newDescriptor = h;
        return noErr;
    } catch (...) {
        return memFullErr;
    }
}

const ReadDescriptorProcs kReadProcs = {openReadProc, closeReadProc, getKeyProc, getFloatProc};
const WriteDescriptorProcs kWriteProcs = {openWriteProc, closeWriteProc, putFloatProc};

// ---- other procedures ----
OSErr advanceStateProc() {
    try {
        // Only valid while run has an image set.
        return g_state && g_state->image ? g_state->advance() : OSErr(filterBadParameters);
    } catch (...) {
        return filterBadParameters;
    }
}

Boolean abortProc() {
    try {
        // With no shouldAbort set, or one that throws, the plug-in is told to go on.
        return g_state && g_state->host->shouldAbort && g_state->host->shouldAbort() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void warningProc(const char* caption, const char* text) {
    if (!g_state) return;
    // Every warning is counted. A callback that throws falls back to printing on standard error.
    ++g_state->warnings;
    try {
        if (g_state->host->onWarning) {
            g_state->host->onWarning(caption ? caption : "", text ? text : "");
            return;
        }
    } catch (...) {
    }
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
}

// Makes the procedures reach this host's state for the length of a call.
class CurrentState {
public:
    // One global means one current call at a time. The destructor clears it on every return path.
    explicit CurrentState(PluginHost::State* s) { g_state = s; }
    ~CurrentState() { g_state = nullptr; }
};

}  // namespace

std::int16_t imageModeOf(int depth) { return depth == 2 ? RGB48Mode : RGBMode; }

PluginHost::PluginHost() : m_state(std::make_unique<State>()) { m_state->host = this; }

PluginHost::~PluginHost() {
    m_state.reset();
    if (m_library) ::dlclose(m_library);
}

bool PluginHost::load(const std::string& path, std::string* error) {
    auto refuse = [&](const std::string& why) {
        if (error) *error = why;
        if (m_library) ::dlclose(m_library);
        m_library = nullptr;
        m_description = nullptr;
        m_main = nullptr;
        return false;
    };
    // RTLD_NOW resolves the library's symbols at load, so unresolved ones fail here rather than
    // mid-run; RTLD_LOCAL keeps its symbols out of later lookups.
    m_library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        const char* why = ::dlerror();
        // refuse closes the library and clears every pointer, so a failed load leaves the host
        // with nothing loaded.
        return refuse(why ? why : "cannot load the plug-in");
    }
    m_description =
        static_cast<const KlPluginDescription*>(::dlsym(m_library, KL_PLUGIN_DESCRIPTION_SYMBOL));
    if (!m_description) return refuse("the library has no plug-in description");
    if (m_description->descriptionVersion != KL_PLUGIN_DESCRIPTION_VERSION)
        return refuse("the plug-in's description has an unknown version");
    if (!m_description->kind || std::strcmp(m_description->kind, "filter") != 0)
        return refuse("the plug-in is not a filter");
    if (!m_description->entryPoint) return refuse("the plug-in names no entry point");
    m_main = reinterpret_cast<PluginMainProc>(::dlsym(m_library, m_description->entryPoint));
    if (!m_main)
        return refuse(std::string("the plug-in lacks its entry point ") +
                      m_description->entryPoint);
    return true;
}

bool PluginHost::accepts(const Image& image, std::string* why) const {
    const int mode = imageModeOf(image.depth);
    // enabledModes holds one bit per image mode, tested at the mode's value.
    if (!(m_description->enabledModes & (1u << mode))) {
        if (why)
            *why = std::string("the plug-in does not accept ") + (image.depth == 2 ? "16" : "8") +
                   "-bit RGB images";
        return false;
    }
    const std::int32_t maxW = m_description->maxWidth, maxH = m_description->maxHeight;
    // A limit of 0 or less means no limit on that side.
    if ((maxW > 0 && image.width > maxW) || (maxH > 0 && image.height > maxH)) {
        if (why)
            *why = "the image is larger than the plug-in accepts (" + std::to_string(maxW) + " x " +
                   std::to_string(maxH) + " pixels)";
        return false;
    }
    return true;
}

RunOutcome PluginHost::run(Image& image, const RunOptions& options) {
    RunOutcome out;
    State& s = *m_state;
    CurrentState current(&s);
    s.image = &image;
    s.warnings = 0;

    VRect rect = options.rect;
    // An empty rectangle means the whole image: {0, 0, height, width}.
    if (isEmpty(rect)) rect = VRect{0, 0, image.height, image.width};

    s.rec = FilterRecord{};
    s.big = BigDocumentStruct{};
    // A parameters handle left from an earlier run, or set by setKeptState, is passed on if it is
    // still registered.
    s.rec.parameters = find(s.handles, s.parameters);
    s.rec.handleProcs = &kHandleProcs;
    s.rec.imageMode = options.imageMode ? options.imageMode : imageModeOf(image.depth);
    s.rec.filterRect = low16(rect);
    s.big.filterRect32 = rect;
    s.rec.bigDocumentData = options.offer32BitCoordinates ? &s.big : nullptr;
    s.rec.maxSpace = options.maxSpace;
    // The three colour planes 0 to 2, the only range advance serves.
    s.rec.inHiPlane = s.rec.outHiPlane = 2;
    s.rec.supportsPadding = 1;
    s.rec.samplingSupport = 1;
    s.rec.inputRate = 0x10000;
    s.rec.advanceState = advanceStateProc;
    s.rec.abortProc = abortProc;
    s.rec.canUseICCProfiles = 1;
    s.rec.iCCprofileData = image.profile;
    s.rec.iCCprofileSize = image.profile ? image.profileSize : 0;

    s.desc = PIDescriptorParameters{};
    s.desc.playInfo = options.playInfo;
    s.desc.recordInfo = plugInDialogOptional;
    s.desc.readDescriptorProcs = &kReadProcs;
    s.desc.writeDescriptorProcs = &kWriteProcs;
    if (options.replay) {
        // A failed allocation ends the run with memFullErr before the plug-in is called.
        s.desc.descriptor = s.descriptorHandle(*options.replay);
        if (!s.desc.descriptor) {
            out.result = memFullErr;
            return out;
        }
        // Marked Replayed so the cleanup below frees it after the run.
        s.desc.descriptor->kind = KlHandleRec::Replayed;
    }
    s.rec.descriptorParameters = &s.desc;
    s.platform.warningProc = warningProc;
    s.rec.platformData = &s.platform;

    auto call = [&](std::int16_t selector) {
        out.selectors.push_back(selector);
        std::int16_t result = noErr;
        m_main(selector, &s.rec, &s.dataWord, &result);
        // The plug-in may replace or dispose its parameters handle; this re-reads it, giving null
        // if it is no longer registered.
        s.parameters = find(s.handles, s.rec.parameters);
        return result;
    };

    OSErr result = noErr;
    // Each selector is sent only if the one before returned noErr; parameters is sent only when
    // sendParameters is set.
    if (options.sendParameters) result = call(filterSelectorParameters);
    if (result == noErr) {
        result = call(filterSelectorPrepare);
        out.maxSpace = s.rec.maxSpace;
        out.bufferSpace = s.rec.bufferSpace;
    }
    if (result == noErr) {
        result = call(filterSelectorStart);
        // A plug-in that still asks for pixels gets them with a continue.
        for (int i = 0; result == noErr && s.requesting() && i < 64; ++i)
            result = call(filterSelectorContinue);
        if (result == noErr) result = call(filterSelectorFinish);
    }
    out.result = result;
    out.warnings = s.warnings;

    KlHandleRec* d = find(s.handles, s.desc.descriptor);
    // The descriptor is read back only if closeWriteProc made it; a replayed one left in place is
    // not.
    if (d && d->kind == KlHandleRec::Recorded) out.recorded = s.descriptorItems(d);
    // Replayed and Recorded handles last only for this run. Plain ones, such as parameters and the
    // plug-in's own handles, stay for the next run.
    for (auto it = s.handles.begin(); it != s.handles.end();) {
        if (it->second->kind != KlHandleRec::Plain)
            it = s.handles.erase(it);
        else
            ++it;
    }
    // Readers and writers the plug-in left open are dropped here.
    s.readers.clear();
    s.writers.clear();
    s.image = nullptr;
    return out;
}

OSErr PluginHost::about() {
    State& s = *m_state;
    CurrentState current(&s);
    s.platform.warningProc = warningProc;
    // About gets only the platform data, no image or filter record.
    AboutRecord record{&s.platform};
    std::int16_t result = noErr;
    m_main(filterSelectorAbout, &record, &s.dataWord, &result);
    return result;
}

PluginHost::KeptState PluginHost::keptState() const {
    KeptState kept;
    // The data word's bytes are copied only when it is the address of a live handle; otherwise
    // globals stays empty.
    if (KlHandleRec* h = find(m_state->handles, m_state->parameters)) kept.parameters = h->bytes;
    if (KlHandleRec* h = find(m_state->handles, reinterpret_cast<Handle>(m_state->dataWord)))
        kept.globals = h->bytes;
    return kept;
}

void PluginHost::setKeptState(const KeptState& kept) {
    State& s = *m_state;
    auto replace = [&](Handle old, const std::vector<std::uint8_t>& bytes) -> Handle {
        if (old) s.dispose(old);
        // Empty bytes give no handle, so the parameters or data word become null.
        if (bytes.empty()) return nullptr;
        Handle h = s.newHandle(std::int64_t(bytes.size()));
        if (h) h->bytes = bytes;
        return h;
    };
    s.parameters = replace(s.parameters, kept.parameters);
    s.dataWord = reinterpret_cast<std::intptr_t>(
        replace(find(s.handles, reinterpret_cast<Handle>(s.dataWord)), kept.globals));
}

}  // namespace klhost
